-- Files an agent may send to customers: one display name per agent regardless of case and surrounding blanks, and
-- size limits by type. Documents join the kinds of message that must carry their file.

-- up

CREATE TABLE dulvo_agente_archivos (
  id TEXT PRIMARY KEY CHECK (length(id) > 0),
  agente_id TEXT NOT NULL REFERENCES dulvo_agentes (id) ON DELETE CASCADE,
  nombre TEXT NOT NULL CHECK (length(trim(nombre, char(9, 10, 11, 12, 13, 32))) BETWEEN 1 AND 120),
  descripcion TEXT NOT NULL DEFAULT '' CHECK (length(descripcion) <= 500),
  local_path TEXT NOT NULL CHECK (length(local_path) > 0),
  mime_type TEXT NOT NULL CHECK (mime_type IN ('image/jpeg', 'image/png', 'application/pdf')),
  size INTEGER NOT NULL CHECK (typeof(size) = 'integer' AND size > 0 AND size <= CASE WHEN mime_type = 'application/pdf' THEN 16777216 ELSE 5242880 END),
  sha256 TEXT NOT NULL CHECK (length(sha256) = 64 AND sha256 NOT GLOB '*[^0-9a-f]*'),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
)

CREATE UNIQUE INDEX dulvo_agente_archivos_nombre ON dulvo_agente_archivos (agente_id, lower(trim(nombre)))

DROP TRIGGER dulvo_mensajes_adjunto_obligatorio

DROP TRIGGER dulvo_mensajes_adjunto_obligatorio_update

CREATE TRIGGER dulvo_mensajes_adjunto_obligatorio
BEFORE INSERT ON dulvo_mensajes
WHEN NEW.message_type IN ('image', 'sticker', 'audio', 'document') AND NEW.media_path IS NULL
BEGIN
  SELECT RAISE(ABORT, 'dulvo_mensajes de tipo con archivo exige media_path: una burbuja con archivo sin archivo no tiene nada que mostrar');
END

CREATE TRIGGER dulvo_mensajes_adjunto_obligatorio_update
BEFORE UPDATE ON dulvo_mensajes
WHEN NEW.message_type IN ('image', 'sticker', 'audio', 'document') AND NEW.media_path IS NULL
BEGIN
  SELECT RAISE(ABORT, 'dulvo_mensajes de tipo con archivo exige media_path: convertir un mensaje en uno con archivo sin archivo lo deja apuntando a la nada');
END

-- down

DROP TRIGGER dulvo_mensajes_adjunto_obligatorio_update

DROP TRIGGER dulvo_mensajes_adjunto_obligatorio

CREATE TRIGGER dulvo_mensajes_adjunto_obligatorio
BEFORE INSERT ON dulvo_mensajes
WHEN NEW.message_type IN ('image', 'sticker', 'audio') AND NEW.media_path IS NULL
BEGIN
  SELECT RAISE(ABORT, 'dulvo_mensajes de tipo con archivo exige media_path: una burbuja con archivo sin archivo no tiene nada que mostrar');
END

CREATE TRIGGER dulvo_mensajes_adjunto_obligatorio_update
BEFORE UPDATE ON dulvo_mensajes
WHEN NEW.message_type IN ('image', 'sticker', 'audio') AND NEW.media_path IS NULL
BEGIN
  SELECT RAISE(ABORT, 'dulvo_mensajes de tipo con archivo exige media_path: convertir un mensaje en uno con archivo sin archivo lo deja apuntando a la nada');
END

DROP INDEX dulvo_agente_archivos_nombre

DROP TABLE dulvo_agente_archivos
