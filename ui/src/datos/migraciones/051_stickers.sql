-- The owner's sticker library, most recently used first. Created only when missing.

-- up

CREATE TABLE IF NOT EXISTS dulvo_stickers (
  id TEXT PRIMARY KEY,
  nombre TEXT NOT NULL CHECK (length(trim(nombre, char(9, 10, 11, 12, 13, 32))) > 0),
  archivo TEXT NOT NULL CHECK (length(trim(archivo, char(9, 10, 11, 12, 13, 32))) > 0),
  mime TEXT NOT NULL,
  bytes INTEGER NOT NULL CHECK (bytes > 0),
  created_at TEXT NOT NULL,
  usado_at TEXT
)

CREATE UNIQUE INDEX IF NOT EXISTS dulvo_stickers_archivo ON dulvo_stickers (archivo)

CREATE INDEX IF NOT EXISTS dulvo_stickers_usados ON dulvo_stickers (usado_at DESC)

-- down

DROP INDEX dulvo_stickers_usados

DROP INDEX dulvo_stickers_archivo

DROP TABLE dulvo_stickers
