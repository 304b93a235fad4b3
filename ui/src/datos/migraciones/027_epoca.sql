-- Ownership epochs of the channel: each journal event belongs to the agent whose epoch it falls in. The channel
-- row's triggers close the open epoch and open the next whenever the owner changes. An existing channel gets its
-- first epoch, open since the row was last written.

-- up

CREATE TABLE dulvo_canal_epoca (
  epoca INTEGER PRIMARY KEY AUTOINCREMENT,
  agente_id TEXT NOT NULL CHECK (length(agente_id) > 0),
  seq_hasta INTEGER CHECK (seq_hasta IS NULL OR seq_hasta >= 0),
  estado TEXT NOT NULL CHECK (estado IN ('abierta', 'por_cerrar', 'cerrada')),
  abierta_en TEXT NOT NULL,
  cerrada_en TEXT,
  CHECK (estado <> 'cerrada' OR (seq_hasta IS NOT NULL AND cerrada_en IS NOT NULL)),
  CHECK (estado = 'cerrada' OR (seq_hasta IS NULL AND cerrada_en IS NULL))
)

CREATE UNIQUE INDEX ux_dulvo_canal_epoca_abierta ON dulvo_canal_epoca (estado) WHERE estado = 'abierta'

ALTER TABLE dulvo_canal ADD COLUMN seq_confirmado INTEGER NOT NULL DEFAULT 0

ALTER TABLE dulvo_canal ADD COLUMN agente_pendiente TEXT

ALTER TABLE dulvo_canal ADD COLUMN relevo_pedido_en TEXT

INSERT INTO dulvo_canal_epoca (agente_id, estado, abierta_en)
SELECT agente_id, 'abierta', updated_at FROM dulvo_canal

CREATE TRIGGER dulvo_canal_epoca_alta
AFTER INSERT ON dulvo_canal
BEGIN
  UPDATE dulvo_canal_epoca SET estado = 'por_cerrar' WHERE estado = 'abierta';
  INSERT INTO dulvo_canal_epoca (agente_id, estado, abierta_en) VALUES (NEW.agente_id, 'abierta', NEW.created_at);
END

CREATE TRIGGER dulvo_canal_epoca_relevo
AFTER UPDATE OF agente_id ON dulvo_canal
WHEN NEW.agente_id IS NOT OLD.agente_id
BEGIN
  UPDATE dulvo_canal_epoca SET estado = 'por_cerrar' WHERE estado = 'abierta';
  INSERT INTO dulvo_canal_epoca (agente_id, estado, abierta_en) VALUES (NEW.agente_id, 'abierta', NEW.updated_at);
END

CREATE TRIGGER dulvo_canal_epoca_baja
AFTER DELETE ON dulvo_canal
BEGIN
  UPDATE dulvo_canal_epoca SET estado = 'por_cerrar' WHERE estado = 'abierta';
END

-- down

DROP TRIGGER dulvo_canal_epoca_baja

DROP TRIGGER dulvo_canal_epoca_relevo

DROP TRIGGER dulvo_canal_epoca_alta

ALTER TABLE dulvo_canal DROP COLUMN relevo_pedido_en

ALTER TABLE dulvo_canal DROP COLUMN agente_pendiente

ALTER TABLE dulvo_canal DROP COLUMN seq_confirmado

DROP INDEX ux_dulvo_canal_epoca_abierta

DROP TABLE dulvo_canal_epoca
