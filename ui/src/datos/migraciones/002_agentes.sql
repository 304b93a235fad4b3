-- The business's agents. Migration 042 edits the cli CHECK by its exact text: keep its spelling.

-- up

CREATE TABLE dulvo_agentes (
  id TEXT PRIMARY KEY CHECK (length(id) > 0),
  name TEXT NOT NULL CHECK (length(name) > 0),
  description TEXT NOT NULL DEFAULT '',
  greeting TEXT NOT NULL DEFAULT '',
  context TEXT NOT NULL DEFAULT '',
  cli TEXT NOT NULL CHECK (cli IN ('claude', 'codex')),
  cli_model TEXT,
  is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
)

-- down

DROP TABLE dulvo_agentes
