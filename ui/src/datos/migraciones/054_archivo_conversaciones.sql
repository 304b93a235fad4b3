-- Archive marks by channel and stable id. Not a foreign key: cloud conversations live outside the store; deleting a
-- WhatsApp conversation removes its mark.

-- up

CREATE TABLE dulvo_conversaciones_archivadas (
  canal TEXT NOT NULL CHECK (length(trim(canal, char(9, 10, 11, 12, 13, 32))) > 0),
  stable_id TEXT NOT NULL CHECK (length(trim(stable_id, char(9, 10, 11, 12, 13, 32))) > 0),
  archived_at TEXT NOT NULL CHECK (length(trim(archived_at, char(9, 10, 11, 12, 13, 32))) > 0),
  snapshot_json TEXT,
  PRIMARY KEY (canal, stable_id)
)

CREATE TRIGGER dulvo_archivo_whatsapp_eliminar
AFTER DELETE ON dulvo_conversaciones
BEGIN
  DELETE FROM dulvo_conversaciones_archivadas WHERE canal = OLD.canal AND stable_id = OLD.id;
END

-- down

DROP TRIGGER dulvo_archivo_whatsapp_eliminar

DROP TABLE dulvo_conversaciones_archivadas
