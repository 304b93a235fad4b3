-- Hand-over settings of an agent: conditions, review, and whom to notify.

-- up

ALTER TABLE dulvo_agente_config ADD COLUMN greeting TEXT NOT NULL DEFAULT ''

ALTER TABLE dulvo_agente_config ADD COLUMN conditions TEXT NOT NULL DEFAULT ''

ALTER TABLE dulvo_agente_config ADD COLUMN check_response INTEGER NOT NULL DEFAULT 0 CHECK (check_response IN (0, 1))

ALTER TABLE dulvo_agente_config ADD COLUMN send_to_human_whatsapp_number TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(send_to_human_whatsapp_number) AND json_type(send_to_human_whatsapp_number) = 'array')

ALTER TABLE dulvo_agente_config ADD COLUMN send_to_human_whatsapp_message TEXT NOT NULL DEFAULT ''

ALTER TABLE dulvo_agente_config ADD COLUMN send_to_human_email TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(send_to_human_email) AND json_type(send_to_human_email) = 'array')

ALTER TABLE dulvo_agente_config ADD COLUMN send_to_human_email_message TEXT NOT NULL DEFAULT ''

-- down

ALTER TABLE dulvo_agente_config DROP COLUMN send_to_human_email_message

ALTER TABLE dulvo_agente_config DROP COLUMN send_to_human_email

ALTER TABLE dulvo_agente_config DROP COLUMN send_to_human_whatsapp_message

ALTER TABLE dulvo_agente_config DROP COLUMN send_to_human_whatsapp_number

ALTER TABLE dulvo_agente_config DROP COLUMN check_response

ALTER TABLE dulvo_agente_config DROP COLUMN conditions

ALTER TABLE dulvo_agente_config DROP COLUMN greeting
