-- Per-agent guard settings.

-- up

CREATE TABLE dulvo_agente_guards (
  agente_id TEXT NOT NULL REFERENCES dulvo_agentes (id) ON DELETE CASCADE CHECK (length(agente_id) > 0),
  guard_key TEXT NOT NULL CHECK (length(guard_key) > 0 AND guard_key = trim(guard_key, char(9, 10, 11, 12, 13, 32))),
  enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
  config TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(config)),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (agente_id, guard_key)
)

-- down

DROP TABLE dulvo_agente_guards
