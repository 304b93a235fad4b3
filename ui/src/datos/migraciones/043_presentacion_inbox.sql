-- Starred conversations and unread counts. Each conversation not yet seen starts with one unread message, stamped
-- with the conversation's last change.

-- up

CREATE TABLE dulvo_conversacion_estrellas (
  conversacion_id TEXT PRIMARY KEY REFERENCES dulvo_conversaciones (id) ON DELETE CASCADE CHECK (length(conversacion_id) > 0),
  created_at TEXT NOT NULL
)

CREATE TABLE dulvo_conversacion_no_leidos (
  conversacion_id TEXT PRIMARY KEY REFERENCES dulvo_conversaciones (id) ON DELETE CASCADE CHECK (length(conversacion_id) > 0),
  cantidad INTEGER NOT NULL CHECK (cantidad > 0),
  updated_at TEXT NOT NULL
)

INSERT INTO dulvo_conversacion_no_leidos (conversacion_id, cantidad, updated_at)
SELECT id, 1, updated_at FROM dulvo_conversaciones WHERE seen = 0

-- down

DROP TABLE dulvo_conversacion_no_leidos

DROP TABLE dulvo_conversacion_estrellas
