-- Voice notes: an audio message carries its length in seconds (1 to 300), and no other kind does; audio joins the
-- kinds of message that must carry their file.

-- up

ALTER TABLE dulvo_mensajes ADD COLUMN media_segundos INTEGER CHECK ((media_segundos IS NULL OR (typeof(media_segundos) = 'integer' AND media_segundos > 0 AND media_segundos <= 300)) AND (message_type = 'audio') = (media_segundos IS NOT NULL))

DROP TRIGGER dulvo_mensajes_adjunto_obligatorio

DROP TRIGGER dulvo_mensajes_adjunto_obligatorio_update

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

-- down

DROP TRIGGER dulvo_mensajes_adjunto_obligatorio_update

DROP TRIGGER dulvo_mensajes_adjunto_obligatorio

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

ALTER TABLE dulvo_mensajes DROP COLUMN media_segundos
