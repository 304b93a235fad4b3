-- The owner's text shortcuts; two shortcuts cannot differ only in form. Created only when missing.

-- up

CREATE TABLE IF NOT EXISTS dulvo_atajos (
  id TEXT PRIMARY KEY,
  atajo TEXT NOT NULL CHECK (length(trim(atajo, char(9, 10, 11, 12, 13, 32))) > 0),
  atajo_buscar TEXT NOT NULL,
  cuerpo TEXT NOT NULL CHECK (length(trim(cuerpo, char(9, 10, 11, 12, 13, 32))) > 0),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
)

CREATE UNIQUE INDEX IF NOT EXISTS dulvo_atajos_atajo ON dulvo_atajos (atajo_buscar)

-- down

DROP INDEX dulvo_atajos_atajo

DROP TABLE dulvo_atajos
