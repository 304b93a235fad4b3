-- The one WhatsApp channel and the agent that owns it.

-- up

CREATE TABLE dulvo_canal (
  id TEXT PRIMARY KEY CHECK (id = 'local'),
  agente_id TEXT NOT NULL REFERENCES dulvo_agentes (id) ON DELETE CASCADE CHECK (length(agente_id) > 0),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
)

-- down

DROP TABLE dulvo_canal
