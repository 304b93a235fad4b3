-- Indexes of the hand-over, inbox and outbox queues.

-- up

CREATE INDEX dulvo_handoff_conversacion ON dulvo_handoff (conversacion_id, created_at)

CREATE INDEX dulvo_handoff_mensaje ON dulvo_handoff (mensaje_id)

CREATE INDEX dulvo_handoff_pendientes ON dulvo_handoff (agente_id, notified_at) WHERE seen_at IS NULL

CREATE INDEX dulvo_inbox_mensaje ON dulvo_inbox (mensaje_id)

CREATE INDEX dulvo_inbox_pendientes ON dulvo_inbox (estado, received_at)

CREATE INDEX dulvo_outbox_conversacion ON dulvo_outbox (conversacion_id, created_at)

CREATE INDEX dulvo_outbox_despacho ON dulvo_outbox (estado, next_attempt_at)

CREATE INDEX dulvo_outbox_mensaje ON dulvo_outbox (mensaje_id)

-- down

DROP INDEX dulvo_outbox_mensaje

DROP INDEX dulvo_outbox_despacho

DROP INDEX dulvo_outbox_conversacion

DROP INDEX dulvo_inbox_pendientes

DROP INDEX dulvo_inbox_mensaje

DROP INDEX dulvo_handoff_pendientes

DROP INDEX dulvo_handoff_mensaje

DROP INDEX dulvo_handoff_conversacion
