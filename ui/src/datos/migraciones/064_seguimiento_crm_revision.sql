-- Follow-ups get their attempt, the message position they were decided at and their sender; cloud conversations
-- get follow-up permissions; the watch over new inbound messages starts at the newest message that exists now, so
-- the messages already there are never taken for new ones.

-- up

ALTER TABLE dulvo_crm_seguimientos ADD COLUMN intento INTEGER NOT NULL DEFAULT 1

ALTER TABLE dulvo_crm_seguimientos ADD COLUMN hasta_orden INTEGER

ALTER TABLE dulvo_crm_seguimientos ADD COLUMN emisor TEXT NOT NULL DEFAULT ''

CREATE TABLE dulvo_crm_permisos_nube (
  canal TEXT NOT NULL CHECK (canal IN ('facebook', 'instagram', 'web')),
  nube_conversacion_id TEXT NOT NULL CHECK (length(nube_conversacion_id) > 0),
  permiso INTEGER NOT NULL CHECK (permiso IN (0, 1)),
  updated_at TEXT NOT NULL,
  PRIMARY KEY (canal, nube_conversacion_id)
)

CREATE TABLE dulvo_crm_vigilancia (
  id TEXT PRIMARY KEY CHECK (id = 'local'),
  ultimo_rowid INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL
)

INSERT INTO dulvo_crm_vigilancia (id, ultimo_rowid, updated_at)
VALUES ('local', (SELECT COALESCE(max(rowid), 0) FROM dulvo_mensajes), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))

-- down

DROP TABLE dulvo_crm_vigilancia

DROP TABLE dulvo_crm_permisos_nube

ALTER TABLE dulvo_crm_seguimientos DROP COLUMN emisor

ALTER TABLE dulvo_crm_seguimientos DROP COLUMN hasta_orden

ALTER TABLE dulvo_crm_seguimientos DROP COLUMN intento
