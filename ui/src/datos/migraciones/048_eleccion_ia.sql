-- Whether the owner chose the agent's engine. Agents that existed before count as chosen (the default); the
-- interface creates new agents with 0.

-- up

ALTER TABLE dulvo_agentes ADD COLUMN cli_elegido INTEGER NOT NULL DEFAULT 1 CHECK (cli_elegido IN (0, 1))

-- down

ALTER TABLE dulvo_agentes DROP COLUMN cli_elegido
