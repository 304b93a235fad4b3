-- The inbound queue: one row per WhatsApp event received for an agent.

-- up

CREATE TABLE dulvo_inbox (
  id TEXT PRIMARY KEY CHECK (length(id) > 0),
  agente_id TEXT NOT NULL REFERENCES dulvo_agentes (id) ON DELETE CASCADE CHECK (length(agente_id) > 0),
  provider_event_id TEXT NOT NULL CHECK (length(provider_event_id) > 0 AND provider_event_id = trim(provider_event_id, char(9, 10, 11, 12, 13, 32))),
  remote_jid TEXT NOT NULL CHECK (length(remote_jid) > 0),
  from_me INTEGER NOT NULL DEFAULT 0 CHECK (from_me IN (0, 1)),
  payload TEXT NOT NULL CHECK (length(payload) > 0),
  estado TEXT NOT NULL DEFAULT 'pending' CHECK (estado IN ('pending', 'processing', 'done', 'failed', 'discarded')),
  attempts INTEGER NOT NULL DEFAULT 0 CHECK (attempts >= 0),
  last_error TEXT,
  mensaje_id TEXT,
  provider_timestamp TEXT,
  received_at TEXT NOT NULL,
  processed_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (mensaje_id, agente_id) REFERENCES dulvo_mensajes (id, agente_id) ON DELETE CASCADE,
  UNIQUE (agente_id, provider_event_id),
  CHECK (estado <> 'done' OR mensaje_id IS NOT NULL),
  CHECK (estado <> 'discarded' OR mensaje_id IS NULL),
  CHECK (estado <> 'failed' OR last_error IS NOT NULL),
  CHECK (estado <> 'done' OR processed_at IS NOT NULL),
  CHECK (estado NOT IN ('pending', 'processing') OR processed_at IS NULL)
)

-- down

DROP TABLE dulvo_inbox
