-- The channel's own WhatsApp number, empty until the channel reports it.

-- up

ALTER TABLE dulvo_canal ADD COLUMN numero_propio TEXT NOT NULL DEFAULT ''

-- down

ALTER TABLE dulvo_canal DROP COLUMN numero_propio
