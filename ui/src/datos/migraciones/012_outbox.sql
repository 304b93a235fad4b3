-- The outbound queue: one row per message to send, idempotent per agent and key.

-- up

CREATE TABLE dulvo_outbox (
  id TEXT PRIMARY KEY CHECK (length(id) > 0),
  conversacion_id TEXT NOT NULL,
  agente_id TEXT NOT NULL CHECK (length(agente_id) > 0),
  mensaje_id TEXT NOT NULL,
  idempotency_key TEXT NOT NULL CHECK (length(idempotency_key) > 0 AND idempotency_key = trim(idempotency_key, char(9, 10, 11, 12, 13, 32))),
  estado TEXT NOT NULL DEFAULT 'pending' CHECK (estado IN ('pending', 'sending', 'sent', 'ambiguous', 'failed')),
  attempts INTEGER NOT NULL DEFAULT 0 CHECK (attempts >= 0),
  last_error TEXT,
  provider_message_id TEXT CHECK (provider_message_id IS NULL OR (length(provider_message_id) > 0 AND provider_message_id = trim(provider_message_id, char(9, 10, 11, 12, 13, 32)))),
  attempt_started_at TEXT,
  next_attempt_at TEXT,
  sent_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (conversacion_id, agente_id) REFERENCES dulvo_conversaciones (id, agente_id) ON DELETE CASCADE,
  FOREIGN KEY (mensaje_id, conversacion_id) REFERENCES dulvo_mensajes (id, conversacion_id) ON DELETE CASCADE,
  UNIQUE (agente_id, idempotency_key),
  UNIQUE (agente_id, provider_message_id),
  CHECK (estado = 'pending' OR attempts > 0),
  CHECK (estado = 'pending' OR attempt_started_at IS NOT NULL),
  CHECK ((estado = 'sent') = (sent_at IS NOT NULL)),
  CHECK (estado <> 'sent' OR provider_message_id IS NOT NULL),
  CHECK (estado <> 'failed' OR last_error IS NOT NULL)
)

-- down

DROP TABLE dulvo_outbox
