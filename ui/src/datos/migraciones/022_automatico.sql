-- Every change of a conversation's control moves automatic_seq up by one, so work decided under an older value can
-- tell that control changed since; lowering it would make such cancelled work current again.

-- up

ALTER TABLE dulvo_conversaciones ADD COLUMN automatic_seq INTEGER NOT NULL DEFAULT 0

CREATE TRIGGER dulvo_conversaciones_automatic_barrera
AFTER UPDATE OF automatic ON dulvo_conversaciones
WHEN NEW.automatic IS NOT OLD.automatic
BEGIN
  UPDATE dulvo_conversaciones SET automatic_seq = automatic_seq + 1 WHERE id = NEW.id;
END

CREATE TRIGGER dulvo_conversaciones_automatic_seq_monotono
BEFORE UPDATE OF automatic_seq ON dulvo_conversaciones
WHEN NEW.automatic_seq < OLD.automatic_seq
BEGIN
  SELECT RAISE(ABORT, 'dulvo_conversaciones.automatic_seq es monotono: bajarlo devolveria vigencia a un trabajo ya cancelado');
END

-- down

DROP TRIGGER dulvo_conversaciones_automatic_seq_monotono

DROP TRIGGER dulvo_conversaciones_automatic_barrera

ALTER TABLE dulvo_conversaciones DROP COLUMN automatic_seq
