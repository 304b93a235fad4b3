-- One row of settings per agent.

-- up

CREATE TABLE dulvo_agente_config (
  agente_id TEXT NOT NULL PRIMARY KEY REFERENCES dulvo_agentes (id) ON DELETE CASCADE,
  customer_journey TEXT NOT NULL DEFAULT '',
  pronoun_type TEXT NOT NULL DEFAULT 'tú' CHECK (pronoun_type IN ('tú', 'vos', 'usted')),
  send_to_human_message TEXT NOT NULL DEFAULT '',
  enable_follow_up INTEGER NOT NULL DEFAULT 0 CHECK (enable_follow_up IN (0, 1)),
  follow_up TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(follow_up)),
  timezone TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL,
  CHECK (enable_follow_up = 0 OR (timezone IS NOT NULL AND length(timezone) > 0))
)

-- down

DROP TABLE dulvo_agente_config
