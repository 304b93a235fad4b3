-- Agents get their AI switch, agent settings get hand-over messages by channel and business hours, and the agent's
-- own follow-ups of quiet conversations get their table. From here on at most one agent is live: every live agent
-- but one is deleted (the channel's agent when it is live, else the oldest live agent), stamped with its own last
-- change, and two triggers keep the limit.

-- up

ALTER TABLE dulvo_agentes ADD COLUMN ai_enabled INTEGER NOT NULL DEFAULT 1 CHECK (ai_enabled IN (0, 1))

ALTER TABLE dulvo_agente_config ADD COLUMN cm_instructions TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(cm_instructions) AND json_type(cm_instructions) = 'object')

ALTER TABLE dulvo_agente_config ADD COLUMN send_to_human_message_by_channel TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(send_to_human_message_by_channel) AND json_type(send_to_human_message_by_channel) = 'object')

ALTER TABLE dulvo_agente_config ADD COLUMN send_to_human_hours TEXT NOT NULL DEFAULT '{"enabled":false,"slots":[]}' CHECK (json_valid(send_to_human_hours) AND json_type(send_to_human_hours) = 'object')

ALTER TABLE dulvo_agente_config ADD COLUMN send_to_human_message_out_of_hours TEXT NOT NULL DEFAULT ''

ALTER TABLE dulvo_agente_config ADD COLUMN send_to_human_message_out_of_hours_by_channel TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(send_to_human_message_out_of_hours_by_channel) AND json_type(send_to_human_message_out_of_hours_by_channel) = 'object')

CREATE TABLE dulvo_seguimientos (
  id TEXT PRIMARY KEY,
  conversacion_id TEXT NOT NULL REFERENCES dulvo_conversaciones (id) ON DELETE CASCADE,
  agente_id TEXT NOT NULL REFERENCES dulvo_agentes (id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL CHECK (ordinal BETWEEN 1 AND 5),
  mensaje_id TEXT REFERENCES dulvo_mensajes (id) ON DELETE SET NULL,
  scheduled_for TEXT NOT NULL,
  sent_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (conversacion_id, ordinal)
)

CREATE INDEX dulvo_seguimientos_pendientes ON dulvo_seguimientos (scheduled_for, sent_at)

UPDATE dulvo_agentes
SET deleted_at = COALESCE(updated_at, created_at),
    updated_at = COALESCE(updated_at, created_at)
WHERE deleted_at IS NULL
  AND id IS NOT COALESCE(
    (SELECT a.id FROM dulvo_canal AS c JOIN dulvo_agentes AS a ON a.id = c.agente_id
     WHERE c.id = 'local' AND a.deleted_at IS NULL),
    (SELECT id FROM dulvo_agentes WHERE deleted_at IS NULL ORDER BY created_at, id LIMIT 1))

CREATE TRIGGER dulvo_un_agente_al_crear
BEFORE INSERT ON dulvo_agentes
WHEN NEW.deleted_at IS NULL AND EXISTS (SELECT 1 FROM dulvo_agentes WHERE deleted_at IS NULL)
BEGIN
  SELECT RAISE(ABORT, 'Tirsa Dulvo permite un agente. Para usar varios agentes, visite https://www.belmo.com');
END

CREATE TRIGGER dulvo_un_agente_al_restaurar
BEFORE UPDATE OF deleted_at ON dulvo_agentes
WHEN OLD.deleted_at IS NOT NULL AND NEW.deleted_at IS NULL
  AND EXISTS (SELECT 1 FROM dulvo_agentes WHERE deleted_at IS NULL AND id <> OLD.id)
BEGIN
  SELECT RAISE(ABORT, 'Tirsa Dulvo permite un agente. Para usar varios agentes, visite https://www.belmo.com');
END

-- down

DROP TRIGGER dulvo_un_agente_al_restaurar

DROP TRIGGER dulvo_un_agente_al_crear

DROP INDEX dulvo_seguimientos_pendientes

DROP TABLE dulvo_seguimientos

ALTER TABLE dulvo_agente_config DROP COLUMN send_to_human_message_out_of_hours_by_channel

ALTER TABLE dulvo_agente_config DROP COLUMN send_to_human_message_out_of_hours

ALTER TABLE dulvo_agente_config DROP COLUMN send_to_human_hours

ALTER TABLE dulvo_agente_config DROP COLUMN send_to_human_message_by_channel

ALTER TABLE dulvo_agente_config DROP COLUMN cm_instructions

ALTER TABLE dulvo_agentes DROP COLUMN ai_enabled
