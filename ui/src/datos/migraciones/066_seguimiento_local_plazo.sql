-- The agent's own follow-ups get a deadline.

-- up

ALTER TABLE dulvo_seguimientos ADD COLUMN vence_at TEXT

-- down

ALTER TABLE dulvo_seguimientos DROP COLUMN vence_at
