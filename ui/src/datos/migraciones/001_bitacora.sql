-- The history of applied migrations: one row per migration, kept by the runner.

-- up

CREATE TABLE dulvo_schema_migrations (
  id INTEGER PRIMARY KEY CHECK (id > 0),
  name TEXT NOT NULL UNIQUE CHECK (length(name) > 0),
  applied_at TEXT NOT NULL
)

-- down

DROP TABLE dulvo_schema_migrations
