-- The cumulative summary of the older part of a conversation.

-- up

CREATE TABLE dulvo_contexto_resumen (
  conversacion_id TEXT NOT NULL CHECK (length(conversacion_id) > 0),
  agente_id TEXT NOT NULL CHECK (length(agente_id) > 0),
  resumen TEXT NOT NULL CHECK (length(resumen) > 0),
  turnos INTEGER NOT NULL DEFAULT 0 CHECK (turnos >= 0),
  hasta_mensaje_id TEXT NOT NULL CHECK (length(hasta_mensaje_id) > 0),
  hasta_created_at TEXT NOT NULL CHECK (length(hasta_created_at) > 0),
  updated_at TEXT NOT NULL,
  PRIMARY KEY (conversacion_id, agente_id),
  FOREIGN KEY (conversacion_id, agente_id) REFERENCES dulvo_conversaciones (id, agente_id) ON DELETE CASCADE
)

-- down

DROP TABLE dulvo_contexto_resumen
