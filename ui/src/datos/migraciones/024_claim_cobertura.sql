-- The claim a reply worker holds on a conversation while it composes (holder and start go with the flag, or neither
-- does), and the reply turn that covered an inbox event, written once.

-- up

ALTER TABLE dulvo_conversaciones ADD COLUMN agent_writing INTEGER NOT NULL DEFAULT 0

ALTER TABLE dulvo_conversaciones ADD COLUMN agent_writing_owner TEXT

ALTER TABLE dulvo_conversaciones ADD COLUMN agent_writing_since TEXT

ALTER TABLE dulvo_inbox ADD COLUMN covered_by TEXT

CREATE TRIGGER dulvo_conversaciones_claim_coherente
BEFORE UPDATE ON dulvo_conversaciones
WHEN NEW.agent_writing NOT IN (0, 1)
  OR (NEW.agent_writing = 1) <> (NEW.agent_writing_owner IS NOT NULL)
  OR (NEW.agent_writing = 1) <> (NEW.agent_writing_since IS NOT NULL)
BEGIN
  SELECT RAISE(ABORT, 'dulvo_conversaciones: agent_writing va con dueno y marca de tiempo, o va en 0 sin ninguno de los dos');
END

CREATE TRIGGER dulvo_conversaciones_claim_coherente_alta
BEFORE INSERT ON dulvo_conversaciones
WHEN NEW.agent_writing NOT IN (0, 1)
  OR (NEW.agent_writing = 1) <> (NEW.agent_writing_owner IS NOT NULL)
  OR (NEW.agent_writing = 1) <> (NEW.agent_writing_since IS NOT NULL)
BEGIN
  SELECT RAISE(ABORT, 'dulvo_conversaciones: agent_writing va con dueno y marca de tiempo, o va en 0 sin ninguno de los dos');
END

CREATE TRIGGER dulvo_inbox_cobertura_congelada
BEFORE UPDATE ON dulvo_inbox
WHEN OLD.covered_by IS NOT NULL AND NEW.covered_by IS NOT OLD.covered_by
BEGIN
  SELECT RAISE(ABORT, 'dulvo_inbox.covered_by es el vinculo causal: se escribe una vez y no se reescribe');
END

-- down

DROP TRIGGER dulvo_inbox_cobertura_congelada

DROP TRIGGER dulvo_conversaciones_claim_coherente_alta

DROP TRIGGER dulvo_conversaciones_claim_coherente

ALTER TABLE dulvo_inbox DROP COLUMN covered_by

ALTER TABLE dulvo_conversaciones DROP COLUMN agent_writing_since

ALTER TABLE dulvo_conversaciones DROP COLUMN agent_writing_owner

ALTER TABLE dulvo_conversaciones DROP COLUMN agent_writing
