-- Message indexes for delivery states per conversation and for the most recent messages.

-- up

CREATE INDEX dulvo_mensajes_estado ON dulvo_mensajes (conversacion_id, direction, created_at)

CREATE INDEX dulvo_mensajes_recientes ON dulvo_mensajes (created_at DESC, orden DESC, id DESC)

-- down

DROP INDEX dulvo_mensajes_recientes

DROP INDEX dulvo_mensajes_estado
