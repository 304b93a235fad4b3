-- Hand-overs of a conversation to a person; at most one open per conversation.

-- up

CREATE TABLE dulvo_handoff (
  id TEXT PRIMARY KEY CHECK (length(id) > 0),
  conversacion_id TEXT NOT NULL,
  agente_id TEXT NOT NULL CHECK (length(agente_id) > 0),
  origen TEXT NOT NULL CHECK (length(origen) > 0 AND origen = trim(origen, char(9, 10, 11, 12, 13, 32))),
  motivo TEXT CHECK (motivo IS NULL OR length(motivo) > 0),
  mensaje_id TEXT CHECK (mensaje_id IS NULL OR length(mensaje_id) > 0),
  notified_at TEXT,
  seen_at TEXT,
  resolved_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (conversacion_id, agente_id) REFERENCES dulvo_conversaciones (id, agente_id) ON DELETE CASCADE,
  FOREIGN KEY (mensaje_id, conversacion_id) REFERENCES dulvo_mensajes (id, conversacion_id) ON DELETE CASCADE,
  CHECK (seen_at IS NULL OR notified_at IS NOT NULL),
  CHECK (resolved_at IS NULL OR created_at <= resolved_at)
)

CREATE UNIQUE INDEX dulvo_handoff_abierto_por_conversacion ON dulvo_handoff (conversacion_id) WHERE resolved_at IS NULL

-- down

DROP INDEX dulvo_handoff_abierto_por_conversacion

DROP TABLE dulvo_handoff
