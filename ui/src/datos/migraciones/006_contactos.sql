-- Customers on a channel, one per channel address.

-- up

CREATE TABLE dulvo_contactos (
  id TEXT PRIMARY KEY CHECK (length(id) > 0),
  canal TEXT NOT NULL DEFAULT 'whatsapp' CHECK (canal IN ('whatsapp')),
  jid TEXT NOT NULL CHECK (length(jid) > 0 AND jid = trim(jid, char(9, 10, 11, 12, 13, 32))),
  name TEXT,
  phone TEXT,
  whatsapp TEXT,
  email TEXT,
  description TEXT,
  is_primary INTEGER NOT NULL DEFAULT 0 CHECK (is_primary IN (0, 1)),
  position INTEGER NOT NULL DEFAULT 0 CHECK (position >= 0),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (canal, jid)
)

-- down

DROP TABLE dulvo_contactos
