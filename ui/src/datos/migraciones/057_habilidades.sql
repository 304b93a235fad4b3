-- The agent's skills and what they record: per-conversation skill data, bookings, payment-link orders, events that
-- call for a notice and the notices sent for them. An outbox row may carry the notice of a skill event.

-- up

CREATE TABLE dulvo_agente_habilidades (
  agente_id TEXT NOT NULL REFERENCES dulvo_agentes (id) ON DELETE CASCADE,
  clave TEXT NOT NULL CHECK (length(clave) BETWEEN 1 AND 40 AND clave NOT GLOB '*[^a-z0-9_]*'),
  enabled INTEGER NOT NULL DEFAULT 0 CHECK (enabled IN (0, 1)),
  instructions TEXT NOT NULL DEFAULT '' CHECK (length(instructions) <= 20000),
  settings TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(settings) AND json_type(settings) = 'object'),
  revision INTEGER NOT NULL CHECK (typeof(revision) = 'integer' AND revision >= 1),
  updated_at TEXT NOT NULL,
  PRIMARY KEY (agente_id, clave)
)

CREATE TABLE dulvo_habilidad_datos (
  conversacion_id TEXT NOT NULL REFERENCES dulvo_conversaciones (id) ON DELETE CASCADE,
  clave TEXT NOT NULL CHECK (length(clave) BETWEEN 1 AND 40 AND clave NOT GLOB '*[^a-z0-9_]*'),
  datos TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(datos) AND json_type(datos) = 'object'),
  turno_id TEXT NOT NULL CHECK (length(turno_id) > 0),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (conversacion_id, clave)
)

CREATE TABLE dulvo_habilidad_citas (
  id TEXT PRIMARY KEY CHECK (length(id) > 0),
  conversacion_id TEXT NOT NULL REFERENCES dulvo_conversaciones (id) ON DELETE CASCADE,
  calendario TEXT NOT NULL CHECK (length(calendario) > 0),
  calendario_nombre TEXT NOT NULL DEFAULT '',
  inicio TEXT NOT NULL CHECK (length(inicio) > 0),
  zona TEXT NOT NULL DEFAULT '',
  duracion INTEGER NOT NULL CHECK (typeof(duracion) = 'integer' AND duracion > 0),
  estado TEXT NOT NULL CHECK (estado IN ('confirmada', 'pendiente', 'ocupada', 'sin_confirmar', 'aprobada', 'rechazada')),
  turno_id TEXT NOT NULL CHECK (length(turno_id) > 0),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
)

CREATE TABLE dulvo_habilidad_pedidos (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) > 0),
  conversacion_id TEXT NOT NULL REFERENCES dulvo_conversaciones (id) ON DELETE CASCADE,
  resumen TEXT NOT NULL CHECK (length(trim(resumen, char(9, 10, 11, 12, 13, 32))) > 0),
  enlace TEXT NOT NULL CHECK (enlace LIKE 'https://%'),
  estado TEXT NOT NULL CHECK (estado IN ('pendiente_de_pago')),
  turno_id TEXT NOT NULL CHECK (length(turno_id) > 0),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
)

CREATE TABLE dulvo_habilidad_eventos (
  id TEXT PRIMARY KEY,
  conversacion_id TEXT NOT NULL REFERENCES dulvo_conversaciones (id) ON DELETE CASCADE,
  agente_id TEXT NOT NULL REFERENCES dulvo_agentes (id) ON DELETE CASCADE,
  tipo TEXT NOT NULL CHECK (tipo IN ('pedido_creado', 'cita_confirmada', 'cita_pendiente', 'cita_aprobada', 'cita_rechazada')),
  detalle TEXT NOT NULL,
  cuerpo TEXT NOT NULL,
  correo_del_evento TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
)

CREATE TABLE dulvo_habilidad_avisos (
  evento_id TEXT NOT NULL REFERENCES dulvo_habilidad_eventos (id) ON DELETE CASCADE,
  canal TEXT NOT NULL CHECK (canal IN ('correo', 'whatsapp')),
  destino TEXT NOT NULL,
  estado TEXT NOT NULL CHECK (estado IN ('pendiente', 'encolado', 'enviado', 'fallo', 'incierto', 'falta', 'bloqueado', 'retirado')),
  outbox_id TEXT REFERENCES dulvo_outbox (id) ON DELETE SET NULL,
  intentos INTEGER NOT NULL DEFAULT 0 CHECK (intentos >= 0),
  updated_at TEXT NOT NULL,
  PRIMARY KEY (evento_id, canal, destino)
)

CREATE INDEX dulvo_habilidad_avisos_por_outbox ON dulvo_habilidad_avisos (outbox_id)

ALTER TABLE dulvo_outbox ADD COLUMN habilidad_evento_id TEXT

-- down

ALTER TABLE dulvo_outbox DROP COLUMN habilidad_evento_id

DROP INDEX dulvo_habilidad_avisos_por_outbox

DROP TABLE dulvo_habilidad_avisos

DROP TABLE dulvo_habilidad_eventos

DROP TABLE dulvo_habilidad_pedidos

DROP TABLE dulvo_habilidad_citas

DROP TABLE dulvo_habilidad_datos

DROP TABLE dulvo_agente_habilidades
