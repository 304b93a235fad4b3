-- The indexer's queue: pending documents not being deleted, fewest attempts in the current cycle first. The cycle
-- count of existing documents starts at their attempts so far.

-- up

ALTER TABLE dulvo_documentos ADD COLUMN embedding_intentos_ciclo INTEGER NOT NULL DEFAULT 0 CHECK (embedding_intentos_ciclo >= 0)

UPDATE dulvo_documentos SET embedding_intentos_ciclo = embedding_attempt_count

CREATE INDEX dulvo_documentos_cola ON dulvo_documentos (embedding_intentos_ciclo, created_at) WHERE embedding_status = 'pending' AND pending_delete = 0

-- down

DROP INDEX dulvo_documentos_cola

ALTER TABLE dulvo_documentos DROP COLUMN embedding_intentos_ciclo
