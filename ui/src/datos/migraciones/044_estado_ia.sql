-- When each engine was last tested and when a generation was last attempted.

-- up

ALTER TABLE dulvo_motor_cli ADD COLUMN comprobado_at TEXT NOT NULL DEFAULT ''

ALTER TABLE dulvo_motor_cli ADD COLUMN intento_generacion_at TEXT NOT NULL DEFAULT ''

-- down

ALTER TABLE dulvo_motor_cli DROP COLUMN intento_generacion_at

ALTER TABLE dulvo_motor_cli DROP COLUMN comprobado_at
