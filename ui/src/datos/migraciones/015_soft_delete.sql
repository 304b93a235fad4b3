-- Soft deletion of agents.

-- up

ALTER TABLE dulvo_agentes ADD COLUMN deleted_at TEXT

CREATE INDEX dulvo_agentes_vivos ON dulvo_agentes (created_at) WHERE deleted_at IS NULL

-- down

DROP INDEX dulvo_agentes_vivos

ALTER TABLE dulvo_agentes DROP COLUMN deleted_at
