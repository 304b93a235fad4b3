-- Open hand-overs of conversations that are automatic again are closed, resolved no earlier than they were opened.
-- A data correction only: there is nothing to undo.

-- up

UPDATE dulvo_handoff
SET resolved_at = max(created_at, (SELECT c.updated_at FROM dulvo_conversaciones AS c WHERE c.id = dulvo_handoff.conversacion_id))
WHERE resolved_at IS NULL
  AND EXISTS (SELECT 1 FROM dulvo_conversaciones AS c WHERE c.id = dulvo_handoff.conversacion_id AND c.automatic = 1)

-- down
