-- The agent's flow canvas, one row per agent.

-- up

CREATE TABLE dulvo_agente_canvas (
  agente_id TEXT NOT NULL PRIMARY KEY REFERENCES dulvo_agentes (id) ON DELETE CASCADE,
  nodes TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(nodes)),
  edges TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(edges)),
  viewport TEXT NOT NULL DEFAULT '{"x":0,"y":0,"zoom":1}' CHECK (json_valid(viewport) AND json_extract(viewport, '$.zoom') > 0),
  updated_at TEXT NOT NULL
)

-- down

DROP TABLE dulvo_agente_canvas
