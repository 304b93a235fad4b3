-- Journal events set aside because the agent of their epoch no longer exists.

-- up

CREATE TABLE dulvo_inbox_huerfano (
  huerfano INTEGER PRIMARY KEY AUTOINCREMENT,
  agente_id TEXT NOT NULL CHECK (length(agente_id) > 0),
  seq INTEGER NOT NULL CHECK (seq >= 0),
  clave TEXT NOT NULL CHECK (length(clave) > 0),
  tipo TEXT NOT NULL CHECK (length(tipo) > 0),
  payload TEXT NOT NULL CHECK (length(payload) > 0),
  motivo TEXT NOT NULL CHECK (length(motivo) > 0),
  recibido_en TEXT NOT NULL,
  UNIQUE (agente_id, clave)
)

CREATE INDEX ix_dulvo_inbox_huerfano_agente ON dulvo_inbox_huerfano (agente_id, seq)

-- down

DROP INDEX ix_dulvo_inbox_huerfano_agente

DROP TABLE dulvo_inbox_huerfano
