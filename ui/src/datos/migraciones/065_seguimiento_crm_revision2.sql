-- Follow-ups get a deadline; contacts keep the sender recorded with their follow-up permission.

-- up

ALTER TABLE dulvo_crm_seguimientos ADD COLUMN vence_at TEXT

ALTER TABLE dulvo_contactos ADD COLUMN follow_up_emisor TEXT NOT NULL DEFAULT ''

-- down

ALTER TABLE dulvo_contactos DROP COLUMN follow_up_emisor

ALTER TABLE dulvo_crm_seguimientos DROP COLUMN vence_at
