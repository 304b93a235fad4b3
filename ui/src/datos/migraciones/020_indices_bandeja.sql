-- The inbox lists conversations by their latest interaction, never-interacted ones last.

-- up

DROP INDEX dulvo_conversaciones_agente_actividad

CREATE INDEX dulvo_conversaciones_bandeja ON dulvo_conversaciones (COALESCE(last_interaction_at, '') DESC)

CREATE INDEX dulvo_conversaciones_agente_bandeja ON dulvo_conversaciones (agente_id, COALESCE(last_interaction_at, '') DESC)

-- down

DROP INDEX dulvo_conversaciones_agente_bandeja

DROP INDEX dulvo_conversaciones_bandeja

CREATE INDEX dulvo_conversaciones_agente_actividad ON dulvo_conversaciones (agente_id, last_interaction_at DESC)
