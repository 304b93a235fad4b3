-- Emoji reactions to messages, at most one per message and author. The business's own reactions go through their
-- own small outbox; a customer's reaction already happened. A reaction being sent keeps its start and provider id so
-- that an attempt cut short by a crash can be reconciled.

-- up

CREATE TABLE dulvo_reacciones (
  id TEXT PRIMARY KEY CHECK (length(id) > 0),
  mensaje_id TEXT NOT NULL,
  conversacion_id TEXT NOT NULL,
  agente_id TEXT NOT NULL CHECK (length(agente_id) > 0),
  autor TEXT NOT NULL CHECK (autor IN ('propio', 'contacto')),
  emoji TEXT NOT NULL CHECK (length(emoji) <= 64),
  estado TEXT NOT NULL DEFAULT 'puesta' CHECK (estado IN ('pendiente', 'enviando', 'puesta', 'fallida')),
  attempts INTEGER NOT NULL DEFAULT 0 CHECK (attempts >= 0),
  last_error TEXT,
  provider_message_id TEXT CHECK (provider_message_id IS NULL OR (length(provider_message_id) > 0 AND provider_message_id = trim(provider_message_id, char(9, 10, 11, 12, 13, 32)))),
  attempt_started_at TEXT,
  next_attempt_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (mensaje_id, conversacion_id) REFERENCES dulvo_mensajes (id, conversacion_id) ON DELETE CASCADE,
  FOREIGN KEY (conversacion_id, agente_id) REFERENCES dulvo_conversaciones (id, agente_id) ON DELETE CASCADE,
  UNIQUE (mensaje_id, autor),
  UNIQUE (agente_id, provider_message_id),
  CHECK (autor = 'propio' OR estado = 'puesta'),
  CHECK (estado <> 'fallida' OR last_error IS NOT NULL),
  CHECK (estado <> 'enviando' OR (attempt_started_at IS NOT NULL AND provider_message_id IS NOT NULL))
)

CREATE INDEX dulvo_reacciones_despacho ON dulvo_reacciones (estado, next_attempt_at)

-- down

DROP INDEX dulvo_reacciones_despacho

DROP TABLE dulvo_reacciones
