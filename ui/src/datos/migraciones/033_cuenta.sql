-- The owner's local account. The e-mail is stored trimmed and in lower case so one address makes one account.

-- up

CREATE TABLE dulvo_cuenta (
  id TEXT PRIMARY KEY CHECK (id = 'local'),
  nombre TEXT NOT NULL CHECK (length(nombre) > 0),
  email TEXT NOT NULL CHECK (length(email) > 0 AND email = trim(email, char(9, 10, 11, 12, 13, 32)) AND email = lower(email)),
  empresa TEXT NOT NULL CHECK (length(empresa) > 0),
  sitio TEXT NOT NULL DEFAULT '',
  verificado_en TEXT,
  remoto_id TEXT,
  pasos_vistos TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(pasos_vistos)),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
)

-- down

DROP TABLE dulvo_cuenta
