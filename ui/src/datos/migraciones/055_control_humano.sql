-- Every change of control over a conversation is recorded with the automatic_seq it produced. A conversation goes
-- back from a person to the AI only with a recorded "devolucion" for exactly the next seq. Outbox rows carry the
-- control version their send was settled under.

-- up

CREATE TABLE dulvo_control_eventos (
  id INTEGER PRIMARY KEY,
  conversacion_id TEXT NOT NULL,
  agente_id TEXT NOT NULL,
  tipo TEXT NOT NULL CHECK (tipo IN ('pase', 'toma', 'devolucion')),
  origen TEXT NOT NULL CHECK (length(trim(origen, char(9, 10, 11, 12, 13, 32))) > 0),
  seq INTEGER NOT NULL CHECK (seq > 0),
  created_at TEXT NOT NULL CHECK (length(trim(created_at, char(9, 10, 11, 12, 13, 32))) > 0),
  FOREIGN KEY (conversacion_id, agente_id) REFERENCES dulvo_conversaciones (id, agente_id) ON DELETE CASCADE,
  UNIQUE (conversacion_id, seq),
  CHECK (tipo <> 'devolucion' OR origen IN ('operador', 'operador_lote'))
)

CREATE TRIGGER dulvo_conversaciones_devolucion_registrada
BEFORE UPDATE OF automatic ON dulvo_conversaciones
WHEN OLD.automatic = 0 AND NEW.automatic = 1
  AND NOT EXISTS (
    SELECT 1 FROM dulvo_control_eventos
    WHERE conversacion_id = OLD.id AND tipo = 'devolucion' AND seq = OLD.automatic_seq + 1)
BEGIN
  SELECT RAISE(ABORT, 'dulvo_conversaciones: una conversacion con una persona solo vuelve a la IA con una devolucion registrada');
END

ALTER TABLE dulvo_outbox ADD COLUMN control_seq INTEGER

-- down

ALTER TABLE dulvo_outbox DROP COLUMN control_seq

DROP TRIGGER dulvo_conversaciones_devolucion_registrada

DROP TABLE dulvo_control_eventos
