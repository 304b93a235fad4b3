-- The messages of a conversation. The unique (id, agente_id) and (id, conversacion_id) indexes are the parent keys
-- of the composite foreign keys that keep child rows on the same agent and conversation.

-- up

CREATE UNIQUE INDEX dulvo_conversaciones_id_agente ON dulvo_conversaciones (id, agente_id)

CREATE TABLE dulvo_mensajes (
  id TEXT PRIMARY KEY CHECK (length(id) > 0),
  conversacion_id TEXT NOT NULL,
  agente_id TEXT NOT NULL CHECK (length(agente_id) > 0),
  direction TEXT NOT NULL CHECK (direction IN ('inbound', 'outbound')),
  provider_message_id TEXT CHECK (provider_message_id IS NULL OR (length(provider_message_id) > 0 AND provider_message_id = trim(provider_message_id, char(9, 10, 11, 12, 13, 32)))),
  status TEXT NOT NULL DEFAULT 'pending' CHECK (length(status) > 0),
  automatic INTEGER NOT NULL DEFAULT 0 CHECK (automatic IN (0, 1)),
  sender_id TEXT,
  sender_name TEXT,
  message_type TEXT NOT NULL DEFAULT 'text' CHECK (length(message_type) > 0),
  content TEXT,
  metadata TEXT,
  provider_timestamp TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (conversacion_id, agente_id) REFERENCES dulvo_conversaciones (id, agente_id) ON DELETE CASCADE,
  UNIQUE (agente_id, provider_message_id)
)

CREATE UNIQUE INDEX dulvo_mensajes_id_agente ON dulvo_mensajes (id, agente_id)

CREATE UNIQUE INDEX dulvo_mensajes_id_conversacion ON dulvo_mensajes (id, conversacion_id)

-- down

DROP INDEX dulvo_mensajes_id_conversacion

DROP INDEX dulvo_mensajes_id_agente

DROP TABLE dulvo_mensajes

DROP INDEX dulvo_conversaciones_id_agente
