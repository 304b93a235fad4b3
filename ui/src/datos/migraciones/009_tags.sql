-- The agent's tags and which conversations carry them; the row repeats the agent so both composite keys hold.

-- up

CREATE TABLE dulvo_tags (
  id TEXT PRIMARY KEY CHECK (length(id) > 0),
  agente_id TEXT NOT NULL REFERENCES dulvo_agentes (id) ON DELETE CASCADE,
  nombre TEXT NOT NULL COLLATE NOCASE CHECK (length(nombre) > 0 AND nombre = trim(nombre, char(9, 10, 11, 12, 13, 32))),
  color TEXT CHECK (color IS NULL OR length(color) > 0),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (agente_id, nombre)
)

CREATE UNIQUE INDEX dulvo_tags_id_agente ON dulvo_tags (id, agente_id)

CREATE TABLE dulvo_conversacion_tags (
  conversacion_id TEXT NOT NULL CHECK (length(conversacion_id) > 0),
  tag_id TEXT NOT NULL CHECK (length(tag_id) > 0),
  agente_id TEXT NOT NULL CHECK (length(agente_id) > 0),
  created_at TEXT NOT NULL,
  PRIMARY KEY (conversacion_id, tag_id),
  FOREIGN KEY (conversacion_id, agente_id) REFERENCES dulvo_conversaciones (id, agente_id) ON DELETE CASCADE,
  FOREIGN KEY (tag_id, agente_id) REFERENCES dulvo_tags (id, agente_id) ON DELETE CASCADE
)

-- down

DROP TABLE dulvo_conversacion_tags

DROP INDEX dulvo_tags_id_agente

DROP TABLE dulvo_tags
