-- A reply that a person's take-over stops before it leaves gives its burst back: the coverage it wrote is cleared,
-- so that the customer's messages are answered once the conversation returns to the agent (or covered by the person's
-- own answer at that hand-back). Pointing a covered row at another turn stays refused.

-- up

DROP TRIGGER dulvo_inbox_cobertura_congelada

CREATE TRIGGER dulvo_inbox_cobertura_congelada
BEFORE UPDATE ON dulvo_inbox
WHEN OLD.covered_by IS NOT NULL AND NEW.covered_by IS NOT NULL AND NEW.covered_by IS NOT OLD.covered_by
BEGIN
  SELECT RAISE(ABORT, 'dulvo_inbox.covered_by es el vinculo causal: se escribe una vez y no se reescribe');
END

-- down

DROP TRIGGER dulvo_inbox_cobertura_congelada

CREATE TRIGGER dulvo_inbox_cobertura_congelada
BEFORE UPDATE ON dulvo_inbox
WHEN OLD.covered_by IS NOT NULL AND NEW.covered_by IS NOT OLD.covered_by
BEGIN
  SELECT RAISE(ABORT, 'dulvo_inbox.covered_by es el vinculo causal: se escribe una vez y no se reescribe');
END
