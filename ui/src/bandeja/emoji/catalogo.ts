// The emoji catalogue: eight categories, each a list of lines "emoji keyword keyword …" (Spanish words without
// accents, some English ones), and the flags of the regions built from their codes with names in the interface's
// language, in Spanish and in English. Keywords are folded once, when a language's catalogue is first built.

export type IdCategoria =
  "caras" | "naturaleza" | "comida" | "actividades" | "viajes" | "objetos" | "simbolos" | "banderas";

export interface Categoria {
  readonly id: IdCategoria;
  readonly icono: string;
  readonly emojis: readonly EntradaEmoji[];
}

export interface EntradaEmoji {
  readonly emoji: string;
  readonly palabras: readonly string[];
}

const LINEAS: Record<Exclude<IdCategoria, "banderas">, string> = {
  caras: `😀 cara sonrisa feliz grinning smile
😃 cara sonrisa ojos grandes feliz smiley
😄 cara sonrisa ojos feliz alegre smile
😁 cara sonrisa dientes radiante grin
😆 cara risa ojos cerrados laughing
😅 cara risa sudor nervios sweat
🤣 risa carcajada suelo rofl
😂 risa lagrimas alegria joy llorar de risa
🙂 cara sonrisa leve slight smile
🙃 cara al reves upside down
😉 guino ojo wink
😊 sonrisa sonrojada feliz blush
😇 angel aureola inocente halo
🥰 cara corazones enamorado amor love
😍 ojos corazon enamorado amor heart eyes
🤩 estrellas deslumbrado star struck
😘 beso corazon kiss
😗 beso kissing
☺️ sonrisa relajada smiling
😚 beso ojos cerrados kiss
😙 beso sonrisa kiss
🥲 sonrisa lagrima smile tear
😋 rico delicioso lengua yum
😛 lengua afuera tongue
😜 lengua guino broma wink tongue
🤪 loco chiflado zany
😝 lengua ojos cerrados tongue
🤑 dinero plata money
🤗 abrazo hug abrazar
🤭 tapar boca risita oops
🤫 silencio secreto shush
🤔 pensar pensando duda thinking
🤐 boca cerrada zipper callado
🤨 ceja levantada sospecha raised eyebrow
😐 neutral serio neutral
😑 sin expresion expressionless
😶 sin boca callado no mouth
😏 sonrisa picara smirk
😒 aburrido molesto unamused
🙄 ojos arriba fastidio eye roll
😬 mueca tension grimace
🤥 mentira pinocho lying
😌 aliviado tranquilo relieved
😔 pensativo triste pensive
😪 sueno dormido sleepy
🤤 babear drooling
😴 dormir durmiendo sleeping
😷 mascarilla enfermo mask
🤒 fiebre termometro enfermo sick
🤕 herido venda hurt
🤢 nauseas asco nauseated
🤮 vomitar vomit
🤧 estornudo resfrio sneeze
🥵 calor caliente hot
🥶 frio congelado cold
🥴 mareado woozy
😵 mareado dizzy
🤯 explota cabeza mind blown
🤠 vaquero sombrero cowboy
🥳 fiesta celebrar cumpleanos party
😎 lentes gafas sol cool
🤓 nerd lentes estudioso
🧐 monoculo examinar monocle
😕 confundido confused
😟 preocupado worried
🙁 triste leve frown
☹️ triste frown
😮 sorpresa boca abierta asombro open mouth wow
😯 sorprendido hushed
😲 asombrado astonished
😳 sonrojado avergonzado flushed
🥺 suplica ojos tiernos pleading
😦 preocupado boca abierta frowning
😧 angustiado anguished
😨 miedo asustado fearful
😰 ansiedad sudor anxious
😥 triste aliviado sad relieved
😢 llorar triste lagrima cry
😭 llanto llorar fuerte sob
😱 grito miedo terror scream
😖 confundido confounded
😣 perseverante persevering
😞 decepcionado disappointed
😓 sudor frio downcast
😩 cansado agotado weary
😫 cansado tired
🥱 bostezo sueno yawn
😤 enojado resoplar triumph
😡 enojado furioso rojo angry pout
😠 enojado angry
🤬 insultos maldecir cursing
😈 diablo sonrisa devil
👿 diablo enojado imp
💀 calavera muerte skull
☠️ calavera huesos peligro
💩 caca popo poop
🤡 payaso clown
👹 ogro monstruo ogre
👺 duende goblin
👻 fantasma ghost
👽 extraterrestre alien
👾 videojuego monstruo alien
🤖 robot bot
😺 gato sonrisa cat
😸 gato feliz cat
😹 gato risa cat
😻 gato enamorado cat
😼 gato picaro cat
😽 gato beso cat
🙀 gato sorpresa cat
😿 gato llorando cat
😾 gato enojado cat
🙈 mono no ver monkey
🙉 mono no oir monkey
🙊 mono no hablar monkey
👋 saludo mano hola chau wave
🤚 mano levantada raised hand
🖐️ mano dedos abiertos hand
✋ mano alto stop hand
🖖 vulcano spock
👌 ok perfecto bien ok hand
🤌 dedos juntos italiano pinched
🤏 pellizco poquito pinching
✌️ victoria paz victory
🤞 dedos cruzados suerte crossed fingers
🤟 te quiero love you
🤘 rock cuernos rock on
🤙 llamame llamar call me
👈 izquierda senalar left
👉 derecha senalar right
👆 arriba senalar up
🖕 dedo medio grosero
👇 abajo senalar down
☝️ indice arriba uno index
👍 pulgar arriba me gusta bien si like thumbs up
👎 pulgar abajo no me gusta mal dislike thumbs down
✊ puno levantado fist
👊 puno golpe punch
🤛 puno izquierda fist
🤜 puno derecha fist
👏 aplausos aplaudir clap bravo
🙌 manos arriba celebrar hooray
👐 manos abiertas open hands
🤲 palmas juntas palms
🤝 apreton manos acuerdo trato handshake deal
🙏 rezar gracias por favor manos juntas pray thanks please
✍️ escribir writing
💅 unas esmalte nails
🤳 selfie
💪 musculo fuerza fuerte strong biceps
🦾 brazo mecanico mechanical arm
👀 ojos mirar eyes
👁️ ojo eye
👅 lengua tongue
👄 boca labios mouth
🧠 cerebro brain
🫶 corazon manos heart hands
👶 bebe baby
🧒 nino child
👦 nino boy
👧 nina girl
🧑 persona person
👨 hombre man
👩 mujer woman
🧓 persona mayor older
👴 abuelo anciano old man
👵 abuela anciana old woman
👮 policia police
🕵️ detective
💂 guardia guard
👷 obrero construccion worker
🤴 principe prince
👸 princesa princess
👳 turbante turban
🧕 panuelo cabeza headscarf
🤵 novio esmoquin groom
👰 novia boda bride
🤰 embarazada pregnant
🤱 amamantar breastfeeding
👼 angel bebe angel
🎅 papa noel santa navidad
🤶 mama noel navidad
🦸 superheroe superhero
🧙 mago wizard
🧚 hada fairy
🧛 vampiro vampire
🧜 sirena mermaid
🧝 elfo elf
💆 masaje massage
💇 corte pelo peluqueria haircut
🚶 caminar persona walking
🏃 correr persona running
💃 bailar bailarina dance
🕺 bailar hombre dance
👯 conejitas fiesta dancers
🧘 yoga meditar meditation
🛀 bano tina bath
👭 amigas mujeres friends
👫 pareja couple
👬 amigos hombres friends
💏 beso pareja kiss
💑 pareja corazon couple
👪 familia family
🗣️ hablar cabeza speaking
👤 silueta persona bust
👥 siluetas personas busts
🫂 abrazo personas hug`,
  naturaleza: `🐶 perro cachorro dog
🐱 gato cat
🐭 raton mouse
🐹 hamster
🐰 conejo rabbit
🦊 zorro fox
🐻 oso bear
🐼 panda
🐨 koala
🐯 tigre tiger
🦁 leon lion
🐮 vaca cow
🐷 cerdo chancho pig
🐸 rana frog
🐵 mono monkey
🐔 gallina chicken
🐧 pinguino penguin
🐦 pajaro ave bird
🐤 pollito chick
🦆 pato duck
🦅 aguila eagle
🦉 buho lechuza owl
🦇 murcielago bat
🐺 lobo wolf
🐗 jabali boar
🐴 caballo horse
🦄 unicornio unicorn
🐝 abeja bee
🐛 gusano bug
🦋 mariposa butterfly
🐌 caracol snail
🐞 mariquita ladybug
🐜 hormiga ant
🕷️ arana spider
🦂 escorpion scorpion
🐢 tortuga turtle
🐍 serpiente snake
🦎 lagartija lizard
🐙 pulpo octopus
🦑 calamar squid
🦐 camaron shrimp
🦞 langosta lobster
🦀 cangrejo crab
🐡 pez globo blowfish
🐠 pez tropical fish
🐟 pez pescado fish
🐬 delfin dolphin
🐳 ballena whale
🦈 tiburon shark
🐊 cocodrilo crocodile
🐘 elefante elephant
🦒 jirafa giraffe
🦓 cebra zebra
🦍 gorila gorilla
🐪 camello camel
🐄 vaca cow
🐖 cerdo pig
🐑 oveja sheep
🐐 cabra goat
🐕 perro dog
🐈 gato cat
🐓 gallo rooster
🦃 pavo turkey
🦜 loro parrot
🦩 flamenco flamingo
🕊️ paloma paz dove
🐇 conejo rabbit
🦔 erizo hedgehog
🐾 huellas patas paws
🌵 cactus
🎄 arbol navidad christmas tree
🌲 pino arbol evergreen
🌳 arbol tree
🌴 palmera palm
🌱 brote planta seedling
🌿 hierba herb
☘️ trebol shamrock
🍀 trebol cuatro hojas suerte clover
🍁 hoja arce maple
🍂 hojas caidas otono fallen leaf
🍃 hojas viento leaf
🍄 hongo seta mushroom
🌾 trigo arroz rice
💐 ramo flores bouquet
🌷 tulipan tulip
🌹 rosa flor rose
🥀 flor marchita wilted
🌺 hibisco hibiscus
🌸 flor cerezo cherry blossom
🌼 flor blossom
🌻 girasol sunflower
🌞 sol cara sun
🌝 luna cara moon
🌙 luna creciente moon
🌎 tierra mundo america earth globe
🌍 tierra mundo europa africa earth
🌏 tierra mundo asia earth
🪐 planeta saturno planet
⭐ estrella star
🌟 estrella brillante star
✨ brillos chispas sparkles
⚡ rayo electricidad lightning
☄️ cometa comet
💥 explosion boom
🔥 fuego caliente fire lit
🌪️ tornado
🌈 arcoiris rainbow
☀️ sol soleado sunny sun
🌤️ sol nubes
⛅ nublado parcial cloud
☁️ nube nublado cloud
🌧️ lluvia rain
⛈️ tormenta storm
🌩️ rayo tormenta
❄️ nieve copo snowflake
☃️ muneco nieve snowman
⛄ muneco nieve snowman
💨 viento wind
💧 gota agua drop
💦 gotas sudor splash
☔ paraguas lluvia umbrella
🌊 ola mar ocean wave`,
  comida: `🍏 manzana verde apple
🍎 manzana roja apple
🍐 pera pear
🍊 naranja mandarina orange
🍋 limon lemon
🍌 banano banana platano
🍉 sandia watermelon
🍇 uvas grapes
🍓 fresa frutilla strawberry
🫐 arandanos blueberries
🍈 melon
🍒 cerezas cherries
🍑 durazno melocoton peach
🥭 mango
🍍 pina anana pineapple
🥥 coco coconut
🥝 kiwi
🍅 tomate tomato
🍆 berenjena eggplant
🥑 aguacate palta avocado
🥦 brocoli broccoli
🥬 lechuga verdura leafy
🥒 pepino cucumber
🌶️ chile aji picante pepper
🌽 maiz elote choclo corn
🥕 zanahoria carrot
🧄 ajo garlic
🧅 cebolla onion
🥔 papa patata potato
🍠 camote batata sweet potato
🥐 croissant cuerno
🥯 bagel
🍞 pan bread
🥖 baguette pan
🧀 queso cheese
🥚 huevo egg
🍳 huevo frito sarten cooking
🧈 mantequilla butter
🥞 panqueques pancakes
🧇 waffle
🥓 tocino bacon
🥩 carne bistec meat
🍗 pollo muslo chicken
🍖 carne hueso meat
🌭 perro caliente hot dog
🍔 hamburguesa burger
🍟 papas fritas fries
🍕 pizza
🥪 sandwich emparedado
🌮 taco
🌯 burrito
🥗 ensalada salad
🍝 pasta espagueti spaghetti
🍜 sopa fideos ramen
🍲 olla guiso stew
🍛 curry arroz
🍣 sushi
🍱 bento
🥟 empanada dumpling
🍤 camaron frito shrimp
🍙 bola arroz onigiri
🍚 arroz rice
🍘 galleta arroz cracker
🍥 pastel pescado fish cake
🍢 oden brocheta
🍡 dango dulce
🍧 raspado hielo shaved ice
🍨 helado ice cream
🍦 helado cono ice cream
🥧 pie tarta pie
🧁 cupcake magdalena
🍰 pastel torta trozo cake
🎂 pastel cumpleanos torta birthday cake
🍮 flan pudin custard
🍭 chupeta paleta lollipop
🍬 caramelo dulce candy
🍫 chocolate
🍿 palomitas pochoclo popcorn
🍩 dona rosquilla donut
🍪 galleta cookie
🌰 castana chestnut
🥜 mani cacahuate peanuts
🍯 miel honey
🥛 leche vaso milk
☕ cafe taza coffee
🍵 te taza tea
🧃 jugo caja juice
🥤 refresco vaso soda
🧋 te burbujas bubble tea
🍶 sake
🍺 cerveza beer
🍻 brindis cervezas cheers
🥂 brindis copas champagne cheers
🍷 vino wine
🥃 whisky vaso tumbler
🍸 coctel martini cocktail
🍹 coctel tropical cocktail
🧉 mate
🍾 champan botella champagne
🧊 hielo ice
🥄 cuchara spoon
🍴 cubiertos tenedor cuchillo fork knife
🍽️ plato cubiertos plate
🥣 tazon bowl
🥡 comida para llevar takeout
🥢 palillos chopsticks
🧂 sal salt`,
  actividades: `⚽ futbol pelota soccer
🏀 baloncesto basketball
🏈 futbol americano football
⚾ beisbol baseball
🥎 softbol softball
🎾 tenis tennis
🏐 voleibol volleyball
🏉 rugby
🥏 disco frisbee
🎱 billar pool
🏓 ping pong
🏸 badminton
🏒 hockey
🥍 lacrosse
🏏 criquet cricket
🥅 porteria arco goal
⛳ golf
🪁 cometa barrilete kite
🏹 arco flecha archery
🎣 pesca fishing
🤿 buceo diving
🥊 boxeo guante boxing
🥋 artes marciales karate
🎽 camiseta deporte running shirt
🛹 patineta skateboard
🛼 patines roller
🛷 trineo sled
⛸️ patinaje hielo skate
🥌 curling
🎿 esqui ski
⛷️ esquiador skier
🏂 snowboard
🏋️ pesas gimnasio weights
🤸 voltereta gimnasia cartwheel
⛹️ baloncesto jugador
🤺 esgrima fencing
🤾 balonmano handball
🏌️ golfista golf
🏇 carrera caballos horse racing
🧘 yoga
🏄 surf surfing
🏊 nadar natacion swim
🤽 waterpolo
🚣 remo rowing
🧗 escalar climbing
🚵 bicicleta montana mountain bike
🚴 ciclismo bicicleta cycling
🏆 trofeo copa ganador trophy
🥇 medalla oro primero gold
🥈 medalla plata segundo silver
🥉 medalla bronce tercero bronze
🏅 medalla medal
🎖️ medalla militar
🏵️ roseta rosette
🎗️ lazo recordatorio ribbon
🎫 boleto entrada ticket
🎟️ entradas tickets
🎪 circo circus
🤹 malabares juggling
🎭 teatro mascaras theater
🩰 ballet zapatillas
🎨 arte pintura paleta art
🎬 cine claqueta clapper
🎤 microfono cantar karaoke microphone
🎧 audifonos auriculares headphones
🎼 partitura musica score
🎹 piano teclado keyboard
🥁 tambor bateria drum
🎷 saxofon saxophone
🎺 trompeta trumpet
🎸 guitarra guitar
🪕 banjo
🎻 violin
🎲 dado juego dice
♟️ ajedrez peon chess
🎯 diana objetivo dart target
🎳 bolos bowling
🎮 videojuego control game
🕹️ joystick
🎰 tragamonedas slot
🧩 rompecabezas puzzle
🎉 fiesta celebracion confeti party popper
🎊 confeti bola celebracion confetti
🎈 globo balloon
🎁 regalo presente gift
🎀 lazo mono ribbon
🎃 calabaza halloween pumpkin
🎄 navidad arbol christmas
🎆 fuegos artificiales fireworks
🎇 bengala sparkler
🧨 petardo firecracker
🎐 campana viento wind chime
🎑 luna ceremonia
🎏 carpas koinobori
🪅 pinata
🪄 varita magia wand`,
  viajes: `🚗 auto carro coche car
🚕 taxi
🚙 camioneta suv
🚌 bus autobus
🚎 trolebus trolley
🏎️ auto carreras race car
🚓 patrulla policia police car
🚑 ambulancia ambulance
🚒 bomberos fire engine
🚐 minibus van
🛻 pickup camioneta
🚚 camion reparto delivery truck
🚛 camion articulado truck
🚜 tractor
🏍️ moto motocicleta motorcycle
🛵 scooter motoneta
🚲 bicicleta bici bicycle
🛴 monopatin scooter
🚨 sirena emergencia siren
🚔 policia patrulla
🚍 bus llegando
🚘 auto llegando
🚖 taxi llegando
🚡 teleferico aerial tramway
🚠 funicular cable car
🚟 tren colgante
🚃 vagon tren railway car
🚋 tranvia tram
🚝 monorriel monorail
🚄 tren bala high speed
🚅 tren rapido bullet train
🚈 tren ligero light rail
🚂 locomotora vapor locomotive
🚆 tren train
🚇 metro subway
🚉 estacion station
✈️ avion vuelo airplane flight
🛫 despegue departure
🛬 aterrizaje arrival
🛩️ avioneta small airplane
💺 asiento seat
🛰️ satelite satellite
🚀 cohete rocket lanzamiento
🛸 ovni ufo
🚁 helicoptero helicopter
🛶 canoa canoe
⛵ velero sailboat
🚤 lancha speedboat
🛥️ yate lancha motor boat
🛳️ crucero barco ship
⛴️ ferry
🚢 barco buque ship
⚓ ancla anchor
⛽ gasolina combustible fuel
🚧 obra construccion construction
🚦 semaforo traffic light
🚏 parada bus stop
🗺️ mapa map
🗿 moai estatua
🗽 estatua libertad statue
🗼 torre tokio tower
🏰 castillo castle
🏯 castillo japones
🏟️ estadio stadium
🎡 rueda fortuna ferris wheel
🎢 montana rusa roller coaster
🎠 carrusel carousel
⛲ fuente fountain
⛱️ sombrilla playa umbrella
🏖️ playa beach
🏝️ isla island
🏜️ desierto desert
🌋 volcan volcano
⛰️ montana mountain
🏔️ montana nevada snow mountain
🗻 monte fuji
🏕️ camping acampar
⛺ carpa tienda tent
🏠 casa hogar house home
🏡 casa jardin home
🏘️ casas barrio houses
🏚️ casa abandonada
🏗️ construccion grua
🏭 fabrica factory
🏢 oficina edificio office
🏬 tienda centro comercial store
🏣 correo post office
🏤 correo europeo
🏥 hospital
🏦 banco bank
🏨 hotel
🏪 tienda conveniencia store shop
🏫 escuela colegio school
🏩 hotel amor
💒 boda capilla wedding
🏛️ edificio clasico museo
⛪ iglesia church
🕌 mezquita mosque
🕍 sinagoga synagogue
🛕 templo hindu temple
🕋 kaaba
⛩️ santuario shinto
🛤️ via tren railway
🛣️ autopista carretera highway
🗾 japon mapa
🏞️ parque nacional park
🌅 amanecer sunrise
🌄 amanecer montanas sunrise
🌠 estrella fugaz shooting star
🎇 bengala
🌇 atardecer ciudad sunset
🌆 ciudad anochecer city
🏙️ ciudad edificios cityscape
🌃 noche estrellas night
🌌 via lactea galaxia milky way
🌉 puente noche bridge
🌁 niebla fog`,
  objetos: `⌚ reloj pulsera watch
📱 celular telefono movil phone mobile
📲 celular llamada entrante
💻 computadora portatil laptop
⌨️ teclado keyboard
🖥️ computadora escritorio desktop
🖨️ impresora printer
🖱️ raton mouse
💽 disco minidisc
💾 disquete guardar floppy
💿 cd disco
📀 dvd
📷 camara foto camera
📸 camara flash foto
📹 videocamara video
🎥 camara cine movie
📞 telefono auricular phone
☎️ telefono fijo telephone
📟 buscapersonas pager
📠 fax
📺 television tele tv
📻 radio
🎙️ microfono estudio
⏱️ cronometro stopwatch
⏲️ temporizador timer
⏰ despertador alarma alarm clock
🕰️ reloj repisa clock
⌛ reloj arena hourglass
⏳ reloj arena tiempo esperando hourglass
📡 antena satelite
🔋 bateria battery
🔌 enchufe plug
💡 bombillo idea luz bulb
🔦 linterna flashlight
🕯️ vela candle
🧯 extintor
💸 dinero volando money
💵 billete dolar dollar
💴 billete yen
💶 billete euro
💷 billete libra
🪙 moneda coin
💰 bolsa dinero plata money bag
💳 tarjeta credito pago card
💎 diamante joya gem
⚖️ balanza justicia scale
🧰 caja herramientas toolbox
🔧 llave inglesa herramienta wrench
🔨 martillo hammer
⚒️ martillo pico
🛠️ herramientas tools
⛏️ pico pick
🔩 tornillo tuerca bolt
⚙️ engranaje ajustes gear
🧱 ladrillo brick
⛓️ cadenas chains
🧲 iman magnet
🔫 pistola agua
💣 bomba bomb
🔪 cuchillo knife
🗡️ daga dagger
⚔️ espadas swords
🛡️ escudo shield
🚬 cigarro
⚰️ ataud coffin
🏺 anfora
🔮 bola cristal crystal ball
📿 rosario
🧿 ojo turco nazar
💈 barberia barber
⚗️ alambique
🔭 telescopio telescope
🔬 microscopio microscope
🕳️ hoyo hole
🩹 curita venda bandage
🩺 estetoscopio medico stethoscope
💊 pastilla medicina pill
💉 jeringa vacuna syringe
🩸 sangre blood
🧬 adn dna
🦠 microbio virus
🧫 placa petri
🧪 tubo ensayo test tube
🌡️ termometro thermometer
🧹 escoba broom
🧺 canasta basket
🧻 papel higienico toilet paper
🚽 inodoro toilet
🚰 agua potable
🚿 ducha shower
🛁 tina bano bathtub
🧼 jabon soap
🪥 cepillo dientes toothbrush
🧽 esponja sponge
🧴 locion frasco lotion
🛎️ timbre recepcion bell
🔑 llave key
🗝️ llave antigua old key
🚪 puerta door
🪑 silla chair
🛋️ sofa couch
🛏️ cama bed
🧸 oso peluche teddy
🖼️ cuadro marco picture
🛍️ bolsas compras shopping
🛒 carrito compras cart
🎁 regalo gift
✉️ sobre carta correo envelope
📩 sobre flecha correo
📨 correo entrante
📧 email correo
💌 carta amor love letter
📥 bandeja entrada inbox
📤 bandeja salida outbox
📦 paquete caja envio package
🏷️ etiqueta precio tag label
📪 buzon cerrado mailbox
📫 buzon mailbox
📬 buzon abierto
📭 buzon vacio
📮 buzon correo postbox
📜 pergamino scroll
📃 pagina documento page
📄 documento pagina hoja document
📑 marcadores bookmark tabs
🧾 recibo factura receipt
📊 grafico barras chart
📈 grafico sube tendencia chart up
📉 grafico baja chart down
🗒️ libreta notas notepad
🗓️ calendario espiral
📆 calendario calendar
📅 calendario fecha date
🗑️ papelera basura trash
📇 tarjetero index
🗃️ archivador caja
🗳️ urna votar ballot
🗄️ archivador cabinet
📋 portapapeles clipboard
📁 carpeta folder
📂 carpeta abierta folder
🗂️ separadores dividers
🗞️ periodico enrollado
📰 periodico noticias newspaper
📓 cuaderno notebook
📔 cuaderno decorado
📒 libreta ledger
📕 libro cerrado book
📗 libro verde book
📘 libro azul book
📙 libro naranja book
📚 libros books
📖 libro abierto leer book
🔖 marcador bookmark
🔗 enlace link cadena
📎 clip adjunto paperclip
🖇️ clips paperclips
📐 escuadra regla triangle
📏 regla ruler
🧮 abaco abacus
📌 chincheta pin
📍 ubicacion alfiler pin location
✂️ tijeras scissors
🖊️ boligrafo pen
🖋️ pluma fountain pen
✒️ plumilla nib
🖌️ pincel paintbrush
🖍️ crayon
📝 nota escribir memo
✏️ lapiz pencil
🔍 lupa buscar search
🔎 lupa derecha buscar search
🔏 candado pluma
🔐 candado llave
🔒 candado cerrado lock
🔓 candado abierto unlock`,
  simbolos: `❤️ corazon rojo amor heart love
🧡 corazon naranja heart
💛 corazon amarillo heart
💚 corazon verde heart
💙 corazon azul heart
💜 corazon morado heart
🖤 corazon negro heart
🤍 corazon blanco heart
🤎 corazon cafe heart
💔 corazon roto broken heart
❣️ corazon exclamacion
💕 dos corazones amor hearts
💞 corazones girando
💓 corazon latiendo heartbeat
💗 corazon creciendo
💖 corazon brillante sparkling heart
💘 corazon flecha cupido
💝 corazon lazo regalo
💟 corazon decorado
☮️ paz peace
✝️ cruz latina cross
☪️ estrella luna islam
🕉️ om
☸️ dharma rueda
✡️ estrella david
🔯 estrella seis puntas
☯️ yin yang
☦️ cruz ortodoxa
🛐 lugar culto
⛎ ofiuco
♈ aries
♉ tauro taurus
♊ geminis gemini
♋ cancer
♌ leo
♍ virgo
♎ libra
♏ escorpio scorpio
♐ sagitario sagittarius
♑ capricornio capricorn
♒ acuario aquarius
♓ piscis pisces
🆔 identificacion id
⚛️ atomo atom
☢️ radiactivo radioactive
☣️ biopeligro biohazard
📴 apagado celular off
📳 vibrar vibration
✴️ estrella ocho puntas
🆚 versus vs
💮 flor blanca
🉐 ventaja
㊙️ secreto
㊗️ felicitaciones
🅰️ letra a sangre
🅱️ letra b sangre
🆎 ab sangre
🆑 cl borrar
🅾️ letra o sangre
🆘 sos auxilio ayuda help
❌ cruz equis no error cancel x
⭕ circulo rojo
🛑 pare stop alto
⛔ prohibido entrada no entry
📛 gafete name badge
🚫 prohibido prohibited
💯 cien puntos perfecto hundred
💢 enojo anger
♨️ aguas termales
🚷 prohibido peatones
🚯 no tirar basura
🚳 no bicicletas
🚱 agua no potable
🔞 mayores dieciocho
📵 no celulares
🚭 no fumar
❗ exclamacion importante exclamation
❕ exclamacion blanca
❓ pregunta interrogacion question
❔ pregunta blanca
‼️ doble exclamacion
⁉️ exclamacion pregunta
🔅 brillo bajo
🔆 brillo alto
〽️ alternancia
⚠️ advertencia cuidado warning
🚸 ninos cruzando
🔱 tridente trident
⚜️ flor de lis
🔰 principiante beginner
♻️ reciclar recycle
✅ check listo hecho correcto done ok
🈯 reservado
💹 grafico yen
❇️ destello
✳️ asterisco ocho
❎ cruz boton
🌐 globo internet web
💠 diamante punto
Ⓜ️ m circulo metro
🌀 ciclon remolino cyclone
💤 dormir zzz sleep
🏧 cajero atm
🚾 bano wc
♿ silla ruedas accesible wheelchair
🅿️ parqueo estacionamiento parking
🛗 ascensor elevator
🚹 hombres baño men
🚺 mujeres baño women
🚼 bebe baby symbol
🚻 banos restroom
🚮 basura litter
🎦 cine
📶 senal antena signal
🈁 aqui
🔣 simbolos symbols
ℹ️ informacion info
🔤 abc letras
🔡 minusculas
🔠 mayusculas
🆖 ng
🆗 ok boton
🆙 up
🆒 cool
🆕 nuevo new
🆓 gratis free
0️⃣ cero zero
1️⃣ uno one
2️⃣ dos two
3️⃣ tres three
4️⃣ cuatro four
5️⃣ cinco five
6️⃣ seis six
7️⃣ siete seven
8️⃣ ocho eight
9️⃣ nueve nine
🔟 diez ten
🔢 numeros numbers
#️⃣ numeral hash
*️⃣ asterisco
⏏️ expulsar eject
▶️ reproducir play
⏸️ pausa pause
⏯️ reproducir pausa
⏹️ detener stop
⏺️ grabar record
⏭️ siguiente next
⏮️ anterior previous
⏩ adelantar fast forward
⏪ retroceder rewind
⏫ arriba rapido
⏬ abajo rapido
◀️ izquierda reverse
🔼 arriba boton
🔽 abajo boton
➡️ flecha derecha right arrow
⬅️ flecha izquierda left arrow
⬆️ flecha arriba up arrow
⬇️ flecha abajo down arrow
↗️ flecha arriba derecha
↘️ flecha abajo derecha
↙️ flecha abajo izquierda
↖️ flecha arriba izquierda
↕️ flecha arriba abajo
↔️ flecha izquierda derecha
↪️ flecha curva derecha
↩️ flecha curva izquierda responder
⤴️ flecha curva arriba
⤵️ flecha curva abajo
🔀 aleatorio shuffle
🔁 repetir repeat
🔂 repetir uno
🔄 actualizar recargar refresh
🔃 sentido horario
🎵 nota musical music
🎶 notas musicales music
➕ mas sumar plus
➖ menos restar minus
➗ dividir divide
✖️ multiplicar multiply
🟰 igual equals
♾️ infinito infinity
💲 signo dolar dollar
💱 cambio moneda exchange
™️ marca registrada trademark
©️ copyright derechos
®️ registrado registered
〰️ linea ondulada
➰ bucle loop
➿ doble bucle
🔚 fin end
🔙 atras back
🔛 on
🔝 arriba top
🔜 pronto soon
✔️ check marca correcto
☑️ casilla marcada checkbox
🔘 boton radio
🔴 circulo rojo red
🟠 circulo naranja orange
🟡 circulo amarillo yellow
🟢 circulo verde green
🔵 circulo azul blue
🟣 circulo morado purple
⚫ circulo negro black
⚪ circulo blanco white
🟤 circulo cafe brown
🔺 triangulo rojo arriba
🔻 triangulo rojo abajo
🔸 rombo naranja pequeno
🔹 rombo azul pequeno
🔶 rombo naranja grande
🔷 rombo azul grande
🔳 boton cuadrado blanco
🔲 boton cuadrado negro
▪️ cuadrado negro pequeno
▫️ cuadrado blanco pequeno
◾ cuadrado negro mediano
◽ cuadrado blanco mediano
◼️ cuadrado negro
◻️ cuadrado blanco
🟥 cuadrado rojo
🟧 cuadrado naranja
🟨 cuadrado amarillo
🟩 cuadrado verde
🟦 cuadrado azul
🟪 cuadrado morado
⬛ cuadrado negro grande
⬜ cuadrado blanco grande
🟫 cuadrado cafe
🔈 altavoz bajo speaker
🔇 silencio mute
🔉 volumen medio
🔊 volumen alto loud
🔔 campana notificacion bell
🔕 campana silencio no bell
📣 megafono anuncio megaphone
📢 altavoz anuncio loudspeaker
💬 globo dialogo mensaje chat speech
💭 globo pensamiento thought
🗯️ globo enojo
♠️ picas spades
♣️ treboles clubs
♥️ corazones hearts
♦️ diamantes diamonds
🃏 comodin joker
🎴 cartas flores
🀄 mahjong
🕐 una hora reloj one
🕑 dos hora reloj
🕒 tres hora reloj
🕓 cuatro hora reloj
🕔 cinco hora reloj
🕕 seis hora reloj
🕖 siete hora reloj
🕗 ocho hora reloj
🕘 nueve hora reloj
🕙 diez hora reloj
🕚 once hora reloj
🕛 doce hora reloj`,
};

// The fixed flags first, each with its Spanish keywords.
const BANDERAS_FIJAS = `🏁 bandera cuadros meta carrera checkered flag
🚩 bandera triangular roja triangular flag
🎌 banderas cruzadas japon crossed flags
🏴 bandera negra black flag
🏳️ bandera blanca rendicion white flag
🏳️‍🌈 bandera arcoiris orgullo rainbow flag
🏴‍☠️ bandera pirata pirata pirate flag`;

export const REGIONES =
  "AC AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW BY BZ CA CC CD CF CG CH CI CK CL CM CN CO CP CR CU CV CW CX CY CZ DE DG DJ DK DM DO DZ EA EC EE EG EH ER ES ET EU FI FJ FK FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU IC ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TA TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG UM UN US UY UZ VA VC VE VG VI VN VU WF WS XK YE YT ZA ZM ZW".split(
    " ",
  );

export const ICONOS: Record<IdCategoria, string> = {
  caras: "😀",
  naturaleza: "🐻",
  comida: "🍔",
  actividades: "⚽",
  viajes: "🚗",
  objetos: "💡",
  simbolos: "❤️",
  banderas: "🏁",
};

export const ORDEN: readonly IdCategoria[] = [
  "caras",
  "naturaleza",
  "comida",
  "actividades",
  "viajes",
  "objetos",
  "simbolos",
  "banderas",
];

/** Trimmed, lowercased, decomposed, without combining marks, recomposed. */
export function normalizarPalabra(texto: string): string {
  return texto.trim().toLowerCase().normalize("NFD").replace(/\p{M}/gu, "").normalize("NFC");
}

function entradasDe(lineas: string): EntradaEmoji[] {
  return lineas
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l) => {
      const [emoji = "", ...palabras] = l.trim().split(/\s+/);
      return { emoji, palabras: palabras.map(normalizarPalabra) };
    });
}

/** The flag of a two-letter region: its letters as regional-indicator symbols. */
export function banderaDe(codigo: string): string {
  return String.fromCodePoint(...[...codigo.toUpperCase()].map((c) => 127462 + c.charCodeAt(0) - 65));
}

function nombreRegion(codigo: string, idioma: string): string {
  try {
    const nombre = new Intl.DisplayNames([idioma], { type: "region" }).of(codigo);
    return nombre && nombre !== codigo ? nombre : "";
  } catch {
    return "";
  }
}

const catalogos = new Map<string, Categoria[]>();

/** The catalogue of one interface language, built once. */
export function catalogo(idioma: string): Categoria[] {
  let c = catalogos.get(idioma);
  if (c) return c;
  const banderas = [
    ...entradasDe(BANDERAS_FIJAS),
    ...REGIONES.map((codigo) => ({
      emoji: banderaDe(codigo),
      palabras: [
        "bandera",
        codigo,
        nombreRegion(codigo, idioma),
        nombreRegion(codigo, "es"),
        nombreRegion(codigo, "en"),
      ]
        .filter((p) => p !== "")
        .map(normalizarPalabra),
    })),
  ];
  c = ORDEN.map((id) => ({
    id,
    icono: ICONOS[id],
    emojis: id === "banderas" ? banderas : entradasDe(LINEAS[id]),
  }));
  catalogos.set(idioma, c);
  return c;
}

/** The emojis, in catalogue order and without duplicates, equal to the text or whose keywords hold every word. */
export function buscarEmojis(categorias: readonly Categoria[], texto: string): string[] {
  const recortado = texto.trim();
  const palabras = normalizarPalabra(recortado)
    .split(/\s+/)
    .filter((p) => p !== "");
  if (palabras.length === 0) return [];
  const vistos = new Set<string>();
  for (const cat of categorias) {
    for (const e of cat.emojis) {
      if (vistos.has(e.emoji)) continue;
      const texto = e.palabras.join(" ");
      if (e.emoji === recortado || palabras.every((p) => texto.includes(p))) vistos.add(e.emoji);
    }
  }
  return [...vistos];
}
