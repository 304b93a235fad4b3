-- The interface's pending send intentions, kept across restarts as one JSON document.

-- up

CREATE TABLE dulvo_envios_pendientes (
  id TEXT NOT NULL PRIMARY KEY CHECK (id = 'local'),
  contenido TEXT NOT NULL CHECK (json_valid(contenido))
)

-- down

DROP TABLE dulvo_envios_pendientes
