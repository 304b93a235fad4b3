-- The agent's uploaded documents and their indexing state.

-- up

CREATE TABLE dulvo_documentos (
  id TEXT PRIMARY KEY CHECK (length(id) > 0),
  agente_id TEXT NOT NULL REFERENCES dulvo_agentes (id) ON DELETE CASCADE,
  name TEXT NOT NULL CHECK (length(name) > 0),
  local_path TEXT NOT NULL CHECK (length(local_path) > 0),
  mime_type TEXT NOT NULL,
  size INTEGER NOT NULL CHECK (size >= 0),
  embedding_status TEXT NOT NULL DEFAULT 'pending' CHECK (embedding_status IN ('pending', 'indexed', 'failed')),
  embedding_error TEXT,
  embedding_chunks INTEGER CHECK (embedding_chunks IS NULL OR embedding_chunks >= 0),
  embedding_attempt_count INTEGER NOT NULL DEFAULT 0 CHECK (embedding_attempt_count >= 0),
  embedding_attempted_at TEXT,
  embedding_completed_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  CHECK (embedding_status <> 'indexed' OR (embedding_chunks IS NOT NULL AND embedding_chunks > 0))
)

-- down

DROP TABLE dulvo_documentos
