-- When the customer edited a message.

-- up

ALTER TABLE dulvo_mensajes ADD COLUMN edited_at TEXT

-- down

ALTER TABLE dulvo_mensajes DROP COLUMN edited_at
