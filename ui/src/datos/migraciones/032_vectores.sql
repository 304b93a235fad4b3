-- The embedding of one chunk: dim 32-bit floats.

-- up

CREATE TABLE dulvo_documento_vectores (
  chunk_id INTEGER PRIMARY KEY REFERENCES dulvo_documento_chunks (id) ON DELETE CASCADE,
  modelo TEXT NOT NULL CHECK (length(modelo) > 0),
  dim INTEGER NOT NULL CHECK (dim > 0),
  vector BLOB NOT NULL,
  created_at TEXT NOT NULL,
  CHECK (length(vector) = dim * 4)
)

CREATE INDEX dulvo_documento_vectores_modelo ON dulvo_documento_vectores (modelo)

-- down

DROP INDEX dulvo_documento_vectores_modelo

DROP TABLE dulvo_documento_vectores
