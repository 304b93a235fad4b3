-- Base indexes of persona blocks, documents, conversations, messages and tags.

-- up

CREATE INDEX dulvo_persona_agente ON dulvo_persona (agente_id)

CREATE INDEX dulvo_documentos_agente ON dulvo_documentos (agente_id)

CREATE INDEX dulvo_conversaciones_agente_actividad ON dulvo_conversaciones (agente_id, last_interaction_at DESC)

CREATE INDEX dulvo_mensajes_conversacion_tiempo ON dulvo_mensajes (conversacion_id, created_at)

CREATE INDEX dulvo_conversacion_tags_tag ON dulvo_conversacion_tags (tag_id)

-- down

DROP INDEX dulvo_conversacion_tags_tag

DROP INDEX dulvo_mensajes_conversacion_tiempo

DROP INDEX dulvo_conversaciones_agente_actividad

DROP INDEX dulvo_documentos_agente

DROP INDEX dulvo_persona_agente
