-- The inbox order breaks ties between conversations of the same last interaction by id, so pages never overlap.

-- up

DROP INDEX dulvo_conversaciones_agente_bandeja

DROP INDEX dulvo_conversaciones_bandeja

CREATE INDEX dulvo_conversaciones_bandeja ON dulvo_conversaciones (COALESCE(last_interaction_at, '') DESC, id DESC)

CREATE INDEX dulvo_conversaciones_agente_bandeja ON dulvo_conversaciones (agente_id, COALESCE(last_interaction_at, '') DESC, id DESC)

-- down

DROP INDEX dulvo_conversaciones_agente_bandeja

DROP INDEX dulvo_conversaciones_bandeja

CREATE INDEX dulvo_conversaciones_bandeja ON dulvo_conversaciones (COALESCE(last_interaction_at, '') DESC)

CREATE INDEX dulvo_conversaciones_agente_bandeja ON dulvo_conversaciones (agente_id, COALESCE(last_interaction_at, '') DESC)
