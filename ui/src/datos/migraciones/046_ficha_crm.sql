-- The CRM card fields of a contact.

-- up

ALTER TABLE dulvo_contactos ADD COLUMN purchase_interests TEXT

ALTER TABLE dulvo_contactos ADD COLUMN purchase_urgency TEXT

ALTER TABLE dulvo_contactos ADD COLUMN process_closing_status TEXT

ALTER TABLE dulvo_contactos ADD COLUMN personality TEXT

ALTER TABLE dulvo_contactos ADD COLUMN follow_up INTEGER

-- down

ALTER TABLE dulvo_contactos DROP COLUMN follow_up

ALTER TABLE dulvo_contactos DROP COLUMN personality

ALTER TABLE dulvo_contactos DROP COLUMN process_closing_status

ALTER TABLE dulvo_contactos DROP COLUMN purchase_urgency

ALTER TABLE dulvo_contactos DROP COLUMN purchase_interests
