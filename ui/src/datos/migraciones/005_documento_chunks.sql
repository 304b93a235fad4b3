-- The text chunks cut from a document, numbered from 0.

-- up

CREATE TABLE dulvo_documento_chunks (
  id INTEGER PRIMARY KEY,
  documento_id TEXT NOT NULL REFERENCES dulvo_documentos (id) ON DELETE CASCADE,
  chunk_index INTEGER NOT NULL CHECK (chunk_index >= 0),
  chunk_text TEXT NOT NULL CHECK (length(chunk_text) > 0),
  created_at TEXT NOT NULL,
  UNIQUE (documento_id, chunk_index)
)

-- down

DROP TABLE dulvo_documento_chunks
