-- The owner's unsent text of each conversation, per signed-in account and origin; a save only replaces a stored
-- text with a higher revision.

-- up

CREATE TABLE dulvo_borradores (
  owner_scope TEXT NOT NULL,
  origen TEXT NOT NULL CHECK (origen IN ('local', 'nube')),
  conversacion_id TEXT NOT NULL,
  contenido TEXT NOT NULL,
  revision INTEGER NOT NULL CHECK (typeof(revision) = 'integer' AND revision >= 0),
  updated_at TEXT NOT NULL,
  PRIMARY KEY (owner_scope, origen, conversacion_id)
)

-- down

DROP TABLE dulvo_borradores
