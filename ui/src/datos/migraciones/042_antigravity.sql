-- A third engine, "antigravity", for agents and engine rows. The runner widens the two cli CHECKs by editing the
-- stored table definitions (its own procedure for this migration, after the statements below); the way back first
-- moves what uses the third engine off it, then narrows the CHECKs the same way.

-- up

-- down

UPDATE dulvo_agentes SET cli = 'claude' WHERE cli = 'antigravity'

DELETE FROM dulvo_motor_cli WHERE cli = 'antigravity'
