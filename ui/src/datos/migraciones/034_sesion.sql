-- The tokens of the owner's cloud sign-in.

-- up

CREATE TABLE dulvo_sesion (
  id TEXT PRIMARY KEY CHECK (id = 'local'),
  access_token TEXT NOT NULL CHECK (length(access_token) > 0),
  refresh_token TEXT NOT NULL CHECK (length(refresh_token) > 0),
  expira_en TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
)

-- down

DROP TABLE dulvo_sesion
