-- Message attachments: the media columns are all null or all set, never on a text message, and a message of a kind
-- that carries a file must have one.

-- up

ALTER TABLE dulvo_mensajes ADD COLUMN media_path TEXT CHECK (media_path IS NULL OR length(media_path) > 0)

ALTER TABLE dulvo_mensajes ADD COLUMN media_mime TEXT CHECK (media_mime IS NULL OR length(media_mime) > 0)

ALTER TABLE dulvo_mensajes ADD COLUMN media_size INTEGER CHECK (media_size IS NULL OR (typeof(media_size) = 'integer' AND media_size > 0))

ALTER TABLE dulvo_mensajes ADD COLUMN media_sha256 TEXT CHECK ((media_sha256 IS NULL OR (typeof(media_sha256) = 'text' AND length(media_sha256) = 64 AND length(CAST(media_sha256 AS BLOB)) = 64 AND media_sha256 NOT GLOB '*[^0-9a-f]*')) AND (media_path IS NULL) = (media_mime IS NULL) AND (media_path IS NULL) = (media_size IS NULL) AND (media_path IS NULL) = (media_sha256 IS NULL) AND (media_path IS NULL OR message_type <> 'text'))

CREATE TRIGGER dulvo_mensajes_adjunto_obligatorio
BEFORE INSERT ON dulvo_mensajes
WHEN NEW.message_type IN ('image', 'sticker') AND NEW.media_path IS NULL
BEGIN
  SELECT RAISE(ABORT, 'dulvo_mensajes de tipo con archivo exige media_path: una burbuja con archivo sin archivo no tiene nada que mostrar');
END

CREATE TRIGGER dulvo_mensajes_adjunto_obligatorio_update
BEFORE UPDATE ON dulvo_mensajes
WHEN NEW.message_type IN ('image', 'sticker') AND NEW.media_path IS NULL
BEGIN
  SELECT RAISE(ABORT, 'dulvo_mensajes de tipo con archivo exige media_path: convertir un mensaje en uno con archivo sin archivo lo deja apuntando a la nada');
END

-- down

DROP TRIGGER dulvo_mensajes_adjunto_obligatorio_update

DROP TRIGGER dulvo_mensajes_adjunto_obligatorio

ALTER TABLE dulvo_mensajes DROP COLUMN media_sha256

ALTER TABLE dulvo_mensajes DROP COLUMN media_size

ALTER TABLE dulvo_mensajes DROP COLUMN media_mime

ALTER TABLE dulvo_mensajes DROP COLUMN media_path
