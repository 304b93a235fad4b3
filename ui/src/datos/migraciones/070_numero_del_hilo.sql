-- For each conversation, the business's own number at its latest inbound message and that message's position,
-- kept by a trigger on every inbound insert; a late insert never moves it back. Existing conversations start from
-- their latest inbound message and the channel's number now.

-- up

CREATE TABLE dulvo_crm_hilos (
  conversacion_id TEXT PRIMARY KEY REFERENCES dulvo_conversaciones (id) ON DELETE CASCADE,
  numero TEXT NOT NULL DEFAULT '',
  orden INTEGER NOT NULL,
  updated_at TEXT NOT NULL
)

INSERT INTO dulvo_crm_hilos (conversacion_id, numero, orden, updated_at)
SELECT m.conversacion_id, COALESCE((SELECT numero_propio FROM dulvo_canal WHERE id = 'local'), ''), m.orden, m.created_at
FROM dulvo_mensajes AS m
WHERE m.direction = 'inbound'
  AND m.orden = (SELECT max(n.orden) FROM dulvo_mensajes AS n WHERE n.conversacion_id = m.conversacion_id AND n.direction = 'inbound')

CREATE TRIGGER dulvo_crm_hilos_entrante
AFTER INSERT ON dulvo_mensajes
WHEN NEW.direction = 'inbound'
BEGIN
  INSERT INTO dulvo_crm_hilos (conversacion_id, numero, orden, updated_at)
  VALUES (NEW.conversacion_id, COALESCE((SELECT numero_propio FROM dulvo_canal WHERE id = 'local'), ''), NEW.orden, NEW.created_at)
  ON CONFLICT (conversacion_id) DO UPDATE SET numero = excluded.numero, orden = excluded.orden, updated_at = excluded.updated_at
  WHERE excluded.orden >= dulvo_crm_hilos.orden;
END

-- down

DROP TRIGGER dulvo_crm_hilos_entrante

DROP TABLE dulvo_crm_hilos
