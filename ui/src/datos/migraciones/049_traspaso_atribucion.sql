-- The kind of hand-over condition that caused a hand-over, and its evidence.

-- up

ALTER TABLE dulvo_handoff ADD COLUMN tipo_condicion TEXT CHECK (tipo_condicion IS NULL OR tipo_condicion IN ('queja', 'salud', 'otra'))

ALTER TABLE dulvo_handoff ADD COLUMN evidencia TEXT CHECK (evidencia IS NULL OR json_valid(evidencia))

-- down

ALTER TABLE dulvo_handoff DROP COLUMN evidencia

ALTER TABLE dulvo_handoff DROP COLUMN tipo_condicion
