-- The do-not-contact list, keyed by the person (a phone number, an e-mail address or a channel address) rather than
-- by a conversation.

-- up

CREATE TABLE dulvo_crm_negativas (
  clave TEXT PRIMARY KEY CHECK ((clave LIKE 'tel:%' AND length(clave) >= 12) OR (clave LIKE 'correo:%' AND length(clave) > 7) OR (clave LIKE 'jid:_%@_%')),
  canal TEXT NOT NULL,
  created_at TEXT NOT NULL
)

-- down

DROP TABLE dulvo_crm_negativas
