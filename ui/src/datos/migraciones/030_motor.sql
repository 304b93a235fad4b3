-- The health row of each engine program. Migration 042 edits the cli CHECK by its exact text: keep its spelling.

-- up

CREATE TABLE dulvo_motor_cli (
  cli TEXT PRIMARY KEY CHECK (cli IN ('claude','codex')),
  estado TEXT NOT NULL CHECK (estado IN ('disponible', 'ausente', 'deslogueado', 'vencido', 'ocupado', 'timeout', 'inservible')),
  detalle TEXT NOT NULL DEFAULT '',
  ruta TEXT NOT NULL DEFAULT '',
  version TEXT NOT NULL DEFAULT '',
  medido_at TEXT NOT NULL CHECK (length(medido_at) > 0),
  fallos INTEGER NOT NULL DEFAULT 0 CHECK (fallos >= 0),
  abierto_hasta TEXT NOT NULL DEFAULT ''
)

-- down

DROP TABLE dulvo_motor_cli
