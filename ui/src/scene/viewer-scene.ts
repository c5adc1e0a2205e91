// The 3-D scene: one tree drawn as instanced spheres and cylinders (one draw per kind of shape,
// however large the tree), with fewer segments or as sprites and lines when the tree is large, the
// orbit camera with its framing and eased flights, hover and click
// picking by distance to the pointer's ray, and the selection, subtree and path overlays.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import type {
  DecompositionPathData,
  EdgeData,
  IntersectionInfo,
  PathDecompositionResult,
  Triple,
  SubtreeAnalysisResult,
  VertexData,
} from '../types/boundary';
import { CB_PALETTE, EV_COLORS } from '../viz-colors';
import {
  DEFAULT_SCENE_SETTINGS,
  easeInOutQuad,
  FIELD_OF_VIEW_DEGREES,
  FLIGHT_MS,
  focusView,
  frameView,
  mergeSettings,
  nearestToRay,
  pathLegendLabel,
  pixelsPerUnit,
  radiusDivisor,
  radiusFactor,
  roleBadge,
  roleSizeFactor,
  sceneDetail,
  tooltipPlacement,
  tooltipRows,
  vertexColor,
  type CameraView,
  type Scene3DSettings,
  type SceneDetail,
  type Vec3,
} from './model';

export type BgMode = 'white' | 'transparent';

/** A decomposed path as the page hands it to the overlay: with its vertices' positions when known. */
type OverlayPath = DecompositionPathData & { points?: (Triple | null)[] };

export interface TreeRecord {
  vertices: VertexData[];
  edges: EdgeData[];
  intersections?: IntersectionInfo[] | null;
}

// Unit shapes shared by every instanced mesh; never disposed.
interface UnitShapes {
  vertex: THREE.BufferGeometry;
  branch: THREE.BufferGeometry;
  cylinder: THREE.BufferGeometry;
}
const FULL_SHAPES: UnitShapes = {
  vertex: new THREE.SphereGeometry(1, 8, 8),
  branch: new THREE.SphereGeometry(1, 12, 12),
  cylinder: new THREE.CylinderGeometry(1, 1, 1, 6, 1, true),
};
// A third to a half of the triangles: still round when a sample covers a few pixels.
const REDUCED_SHAPES: UnitShapes = {
  vertex: new THREE.SphereGeometry(1, 6, 4),
  branch: new THREE.SphereGeometry(1, 8, 6),
  cylinder: new THREE.CylinderGeometry(1, 1, 1, 3, 1, true),
};
const MARKER_SPHERE = new THREE.SphereGeometry(1, 16, 16);
const SHARED_GEOMETRIES = new Set<THREE.BufferGeometry>([
  ...Object.values(FULL_SHAPES),
  ...Object.values(REDUCED_SHAPES),
  MARKER_SPHERE,
]);
const Y_AXIS = new THREE.Vector3(0, 1, 0);
// Where the directional light stands, seen from the scene's origin.
const LIGHT_POSITION = new THREE.Vector3(100, 100, 100);
// The lights' intensities are given in the classic convention, in which a light of intensity 1 lights
// a white surface fully; the physical convention of the library divides by π.
const LIGHT_SCALE = Math.PI;
const CLICK_SLOP_PX = 5;

function control<T extends HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function checkbox(id: string, missing: boolean): boolean {
  const box = control<HTMLInputElement>(id);
  return box ? box.checked : missing;
}

/** The value of the point-size control, or the fallback when it is missing or unreadable. */
function pointSize(fallback: number): number {
  const input = control<HTMLInputElement>('point-size');
  if (!input) return fallback;
  const value = parseFloat(input.value);
  return Number.isFinite(value) ? value : fallback;
}

function asList<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

function disposeObject(object: THREE.Object3D): void {
  object.removeFromParent();
  object.traverse((node) => {
    const mesh = node as THREE.Mesh;
    if (mesh.isMesh) {
      const materials = Array.isArray(mesh.material) ? mesh.material : [mesh.material];
      for (const m of materials) m.dispose();
      if (!SHARED_GEOMETRIES.has(mesh.geometry)) mesh.geometry.dispose();
      if ((mesh as THREE.InstancedMesh).isInstancedMesh) (mesh as THREE.InstancedMesh).dispose();
    }
  });
}

// Uniforms every sprite material shares, so that one update reaches them all.
const spriteUniforms = {
  pixelsPerUnit: { value: 1 },
  ambient: { value: DEFAULT_SCENE_SETTINGS.ambientLightIntensity },
  directional: { value: DEFAULT_SCENE_SETTINGS.directionalLightIntensity },
  lightDirection: { value: LIGHT_POSITION.clone().normalize() },
};

// A sphere drawn as one point: the sprite spans the sphere's projected width and each fragment is
// lit as the sphere's surface under it would be, with the scene's ambient and directional light.
const SPRITE_VERTEX = `
attribute vec3 spriteColor;
attribute float spriteRadius;
uniform float pixelsPerUnit;
uniform vec3 lightDirection;
varying vec3 vColor;
varying vec3 vLight;
void main() {
  vec4 viewPosition = modelViewMatrix * vec4(position, 1.0);
  gl_Position = projectionMatrix * viewPosition;
  gl_PointSize = max(2.0 * spriteRadius * pixelsPerUnit / max(-viewPosition.z, 1e-6), 1.0);
  vColor = spriteColor;
  vLight = normalize((viewMatrix * vec4(lightDirection, 0.0)).xyz);
}`;
const SPRITE_FRAGMENT = `
uniform float ambient;
uniform float directional;
uniform vec3 tint;
uniform vec3 emissive;
varying vec3 vColor;
varying vec3 vLight;
void main() {
  vec2 p = gl_PointCoord * 2.0 - 1.0;
  float d = dot(p, p);
  if (d > 1.0) discard;
  vec3 normal = vec3(p.x, -p.y, sqrt(1.0 - d));
  vec3 color = vColor * tint * (ambient + directional * max(dot(normal, vLight), 0.0)) + emissive;
  gl_FragColor = linearToOutputTexel(vec4(color, 1.0));
}`;

function spriteMaterial(tint: THREE.ColorRepresentation, emissive: THREE.Color): THREE.ShaderMaterial {
  return new THREE.ShaderMaterial({
    uniforms: { ...spriteUniforms, tint: { value: new THREE.Color(tint) }, emissive: { value: emissive } },
    vertexShader: SPRITE_VERTEX,
    fragmentShader: SPRITE_FRAGMENT,
  });
}

/** One draw of round lit sprites, each given by its centre, radius and colour. */
function sphereSprites(
  material: THREE.ShaderMaterial,
  count: number,
  fill: (i: number, out: { x: number; y: number; z: number; r: number }, color: THREE.Color) => void,
): THREE.Points {
  const positions = new Float32Array(count * 3);
  const colors = new Float32Array(count * 3);
  const radii = new Float32Array(count);
  const at = { x: 0, y: 0, z: 0, r: 0 };
  const color = new THREE.Color();
  for (let i = 0; i < count; i += 1) {
    fill(i, at, color);
    positions[3 * i] = at.x;
    positions[3 * i + 1] = at.y;
    positions[3 * i + 2] = at.z;
    radii[i] = at.r;
    colors[3 * i] = color.r;
    colors[3 * i + 1] = color.g;
    colors[3 * i + 2] = color.b;
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  geometry.setAttribute('spriteColor', new THREE.BufferAttribute(colors, 3));
  geometry.setAttribute('spriteRadius', new THREE.BufferAttribute(radii, 1));
  const points = new THREE.Points(geometry, material);
  points.frustumCulled = false;
  return points;
}

/** Every segment as a line of one pixel, one draw. */
function segmentLines(s: Segments, color: THREE.ColorRepresentation): THREE.LineSegments {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(s.ends.slice(0, 6 * s.count), 3));
  const lines = new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ color }));
  lines.frustumCulled = false;
  return lines;
}

/** One instanced mesh of spheres, each given by its centre, radius and colour. */
function sphereInstances(
  geometry: THREE.BufferGeometry,
  material: THREE.Material,
  count: number,
  fill: (i: number, out: { x: number; y: number; z: number; r: number }, color: THREE.Color) => void,
): THREE.InstancedMesh {
  const mesh = new THREE.InstancedMesh(geometry, material, count);
  mesh.frustumCulled = false;
  const m = mesh.instanceMatrix.array as Float32Array;
  const colors = new Float32Array(count * 3);
  const at = { x: 0, y: 0, z: 0, r: 0 };
  const color = new THREE.Color();
  for (let i = 0; i < count; i += 1) {
    fill(i, at, color);
    const o = 16 * i;
    m[o] = at.r;
    m[o + 1] = 0;
    m[o + 2] = 0;
    m[o + 3] = 0;
    m[o + 4] = 0;
    m[o + 5] = at.r;
    m[o + 6] = 0;
    m[o + 7] = 0;
    m[o + 8] = 0;
    m[o + 9] = 0;
    m[o + 10] = at.r;
    m[o + 11] = 0;
    m[o + 12] = at.x;
    m[o + 13] = at.y;
    m[o + 14] = at.z;
    m[o + 15] = 1;
    colors[3 * i] = color.r;
    colors[3 * i + 1] = color.g;
    colors[3 * i + 2] = color.b;
  }
  mesh.instanceColor = new THREE.InstancedBufferAttribute(colors, 3);
  mesh.instanceMatrix.needsUpdate = true;
  return mesh;
}

/** Segments as flat coordinates (ax, ay, az, bx, by, bz) with one radius each. */
interface Segments {
  ends: Float32Array;
  radii: Float32Array;
  count: number;
}

function makeSegments(capacity: number): Segments {
  return { ends: new Float32Array(capacity * 6), radii: new Float32Array(capacity), count: 0 };
}

function pushSegment(s: Segments, a: Vec3, b: Vec3, radius: number): void {
  const o = 6 * s.count;
  s.ends[o] = a.x;
  s.ends[o + 1] = a.y;
  s.ends[o + 2] = a.z;
  s.ends[o + 3] = b.x;
  s.ends[o + 4] = b.y;
  s.ends[o + 5] = b.z;
  s.radii[s.count] = radius;
  s.count += 1;
}

/** One instanced mesh of cylinders from end to end; a segment shorter than 1e-6 gets a zero-size instance. */
function cylinderInstances(s: Segments, material: THREE.Material, geometry: THREE.BufferGeometry): THREE.InstancedMesh {
  const mesh = new THREE.InstancedMesh(geometry, material, s.count);
  mesh.frustumCulled = false;
  const matrix = new THREE.Matrix4();
  const position = new THREE.Vector3();
  const direction = new THREE.Vector3();
  const rotation = new THREE.Quaternion();
  const scale = new THREE.Vector3();
  const zero = new THREE.Matrix4().makeScale(0, 0, 0);
  for (let i = 0; i < s.count; i += 1) {
    const o = 6 * i;
    const ax = s.ends[o]!;
    const ay = s.ends[o + 1]!;
    const az = s.ends[o + 2]!;
    direction.set(s.ends[o + 3]! - ax, s.ends[o + 4]! - ay, s.ends[o + 5]! - az);
    const length = direction.length();
    if (!(length >= 1e-6)) {
      mesh.setMatrixAt(i, zero);
      continue;
    }
    direction.divideScalar(length);
    position.set(ax + (direction.x * length) / 2, ay + (direction.y * length) / 2, az + (direction.z * length) / 2);
    rotation.setFromUnitVectors(Y_AXIS, direction);
    const r = s.radii[i]!;
    scale.set(r, length, r);
    matrix.compose(position, rotation, scale);
    mesh.setMatrixAt(i, matrix);
  }
  mesh.instanceMatrix.needsUpdate = true;
  return mesh;
}

interface Flight {
  from: CameraView;
  to: CameraView;
  start: number;
}

/** Tells the page what the scene shows, for views and tests that wait on it. */
function markContainer(container: HTMLElement, key: string, value: string): void {
  container.dataset[key] = value;
}

export class ViewerScene {
  private settings: Scene3DSettings = { ...DEFAULT_SCENE_SETTINGS };
  private bgMode: BgMode;
  private container: HTMLElement | null = null;
  private scene: THREE.Scene | null = null;
  private camera: THREE.PerspectiveCamera | null = null;
  private renderer: THREE.WebGLRenderer | null = null;
  private controls: OrbitControls | null = null;
  private ambient: THREE.AmbientLight | null = null;
  private directional: THREE.DirectionalLight | null = null;

  private treeShapes: THREE.Object3D[] = [];
  private edgeShapes: THREE.Object3D[] = [];
  private selectionSphere: THREE.Mesh | null = null;
  private subtreeShapes: THREE.Object3D[] = [];
  private pathShapes: THREE.Object3D[] = [];
  private legend: HTMLElement | null = null;

  private vertices: VertexData[] = [];
  private edges: EdgeData[] = [];
  private positions = new Float32Array(0);
  private detail: SceneDetail = 'full';
  private indexById = new Map<string, number>();
  private intersecting = new Set<number>();
  private selectedId: string | null = null;
  private home: CameraView | null = null;
  private flight: Flight | null = null;
  private needsRender = false;
  private frames = 0;
  private pointerDown: { x: number; y: number } | null = null;

  constructor(bgMode: BgMode) {
    this.bgMode = bgMode;
  }

  get isSetUp(): boolean {
    return this.renderer !== null;
  }

  // ---- set-up ----

  /** Sets the scene up on first use; false when the drawing area is missing. */
  ensureSetUp(): boolean {
    if (this.renderer) return true;
    const container = control<HTMLElement>('three-container');
    if (!container) {
      console.log('Container not found');
      return false;
    }
    this.container = container;
    const width = container.clientWidth || 1;
    const height = container.clientHeight || 1;

    const camera = new THREE.PerspectiveCamera(FIELD_OF_VIEW_DEGREES, width / height, 0.1, 10000);
    camera.position.set(200, 200, 200);
    const renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true, preserveDrawingBuffer: true });
    renderer.setPixelRatio(1);
    renderer.setSize(width, height);
    spriteUniforms.pixelsPerUnit.value = pixelsPerUnit(height, FIELD_OF_VIEW_DEGREES);
    renderer.domElement.classList.add('three-canvas');
    container.insertBefore(renderer.domElement, container.firstChild);

    const controls = new OrbitControls(camera, renderer.domElement);
    controls.enableDamping = true;
    controls.dampingFactor = 0.05;
    controls.enablePan = true;
    controls.enableZoom = true;
    controls.enableRotate = true;
    controls.panSpeed = 1.0;
    controls.zoomSpeed = 1.0;
    controls.rotateSpeed = 1.0;
    controls.minDistance = 1.0;
    controls.maxDistance = 10000.0;
    controls.touches = { ONE: THREE.TOUCH.ROTATE, TWO: THREE.TOUCH.DOLLY_PAN };
    controls.screenSpacePanning = true;
    controls.addEventListener('change', () => {
      this.needsRender = true;
    });

    const scene = new THREE.Scene();
    const ambient = new THREE.AmbientLight(0xffffff, this.settings.ambientLightIntensity * LIGHT_SCALE);
    const directional = new THREE.DirectionalLight(0xffffff, this.settings.directionalLightIntensity * LIGHT_SCALE);
    directional.position.set(100, 100, 100);
    scene.add(ambient, directional);

    this.scene = scene;
    this.camera = camera;
    this.renderer = renderer;
    this.controls = controls;
    this.ambient = ambient;
    this.directional = directional;
    this.applyBackground();

    const canvas = renderer.domElement;
    canvas.addEventListener('pointerdown', (e) => {
      this.pointerDown = { x: e.clientX, y: e.clientY };
    });
    canvas.addEventListener('mousemove', (e) => this.onHover(e));
    canvas.addEventListener('mouseleave', () => this.hideTooltip());
    canvas.addEventListener('click', (e) => this.onClick(e));
    window.addEventListener('resize', () => this.fitToContainer());
    if (typeof ResizeObserver !== 'undefined') new ResizeObserver(() => this.fitToContainer()).observe(container);

    const frame = (now: number): void => {
      requestAnimationFrame(frame);
      this.step(now);
    };
    requestAnimationFrame(frame);
    this.needsRender = true;
    return true;
  }

  /**
   * Called when the drawing area's size changes, which includes its view being hidden (no size) and
   * shown again. A shown area is always drawn again: WebKitGTK drops a hidden canvas's picture, and
   * the frame loop draws only on change, so a view shown again at the same size stayed blank.
   */
  private fitToContainer(): void {
    if (!this.container || !this.camera || !this.renderer) return;
    const width = this.container.clientWidth;
    const height = this.container.clientHeight;
    if (width === 0 || height === 0) return;
    this.needsRender = true;
    const size = this.renderer.getSize(new THREE.Vector2());
    if (size.x === width && size.y === height) return;
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
    this.renderer.setSize(width, height);
    spriteUniforms.pixelsPerUnit.value = pixelsPerUnit(height, FIELD_OF_VIEW_DEGREES);
  }

  /** One animation frame: the flight, the control's damping, and a render when anything changed. */
  private step(now: number): void {
    if (!this.controls || !this.camera) return;
    if (this.flight) {
      const { from, to, start } = this.flight;
      const f = (now - start) / FLIGHT_MS;
      const e = easeInOutQuad(f);
      this.camera.position.set(
        from.position.x + (to.position.x - from.position.x) * e,
        from.position.y + (to.position.y - from.position.y) * e,
        from.position.z + (to.position.z - from.position.z) * e,
      );
      this.controls.target.set(
        from.target.x + (to.target.x - from.target.x) * e,
        from.target.y + (to.target.y - from.target.y) * e,
        from.target.z + (to.target.z - from.target.z) * e,
      );
      if (f >= 1) this.flight = null;
      this.needsRender = true;
    }
    if (this.controls.update()) this.needsRender = true;
    if (this.needsRender) this.render();
  }

  private render(): void {
    if (!this.renderer || !this.scene || !this.camera) return;
    this.needsRender = false;
    this.renderer.render(this.scene, this.camera);
    this.frames += 1;
    if (this.container) {
      const drawn = this.renderer.info.render;
      markContainer(this.container, 'renderedVertices', String(this.vertices.length));
      markContainer(this.container, 'renderedFrames', String(this.frames));
      markContainer(this.container, 'renderedDetail', this.detail);
      markContainer(this.container, 'renderedTriangles', String(drawn.triangles));
      markContainer(this.container, 'renderedCalls', String(drawn.calls));
    }
  }

  /** Renders once and returns the drawing surface as a PNG data URL; null before set-up. */
  exportImage(): string | null {
    if (!this.renderer) return null;
    this.render();
    return this.renderer.domElement.toDataURL('image/png');
  }

  // ---- settings and background ----

  setBackground(mode: BgMode): void {
    this.bgMode = mode;
    this.applyBackground();
  }

  private applyBackground(): void {
    if (!this.renderer || !this.scene) return;
    if (this.bgMode === 'transparent') {
      this.scene.background = null;
      this.renderer.setClearColor(0x000000, 0);
    } else {
      this.scene.background = new THREE.Color(0xffffff);
      this.renderer.setClearColor(0xffffff, 1);
    }
    this.needsRender = true;
  }

  applyFigureSettings(detail: unknown): void {
    const record = (detail && typeof detail === 'object' ? detail : {}) as Record<string, unknown>;
    this.settings = mergeSettings(this.settings, record.viewer3d);
    const shared = record.shared as Record<string, unknown> | undefined;
    if (shared && (shared.backgroundMode === 'white' || shared.backgroundMode === 'transparent')) {
      this.bgMode = shared.backgroundMode;
    }
    if (this.ambient) this.ambient.intensity = this.settings.ambientLightIntensity * LIGHT_SCALE;
    if (this.directional) this.directional.intensity = this.settings.directionalLightIntensity * LIGHT_SCALE;
    spriteUniforms.ambient.value = this.settings.ambientLightIntensity;
    spriteUniforms.directional.value = this.settings.directionalLightIntensity;
    this.applyBackground();
    if (this.isSetUp && this.vertices.length > 0) this.drawTree({ vertices: this.vertices, edges: this.edges }, true);
  }

  // ---- drawing ----

  /** The shapes of overlays: never finer than the tree's own. */
  private overlayShapes(): UnitShapes {
    return this.detail === 'full' ? FULL_SHAPES : REDUCED_SHAPES;
  }

  private removeTreeShapes(): void {
    for (const shape of this.treeShapes) disposeObject(shape);
    this.treeShapes = [];
    this.edgeShapes = [];
  }

  private addTreeShape(shape: THREE.Object3D, isEdge = false): void {
    this.scene!.add(shape);
    this.treeShapes.push(shape);
    if (isEdge) this.edgeShapes.push(shape);
  }

  /** Draws a tree in place of the current one; frames the camera unless it is kept. */
  drawTree(tree: TreeRecord, keepCamera: boolean): void {
    if (!this.scene) return;
    const vertices = asList<VertexData>(tree.vertices);
    const edges = asList<EdgeData>(tree.edges);
    this.removeTreeShapes();
    this.dropSelection();
    this.removePathOverlay();
    this.hideTooltip();
    this.vertices = vertices;
    this.edges = edges;
    this.detail = sceneDetail(vertices.length);
    const sprites = this.detail === 'points';
    const shapes = this.overlayShapes();
    this.indexById = new Map();
    this.positions = new Float32Array(vertices.length * 3);
    vertices.forEach((v, i) => {
      this.indexById.set(v.id, i);
      this.positions[3 * i] = v.x;
      this.positions[3 * i + 1] = v.y;
      this.positions[3 * i + 2] = v.z;
    });

    const s = this.settings;
    const p = pointSize(s.regularVertexSize);
    const scaleByRadius = checkbox('scale-by-radius', false);
    const R = radiusDivisor(vertices, scaleByRadius);

    this.intersecting = new Set();
    for (const info of asList<IntersectionInfo>(tree.intersections)) {
      this.intersecting.add(info.edge1Index);
      this.intersecting.add(info.edge2Index);
      const { intersectionX: x, intersectionY: y, intersectionZ: z } = info;
      if (typeof x !== 'number' || typeof y !== 'number' || typeof z !== 'number') continue;
      const solid = new THREE.Mesh(
        MARKER_SPHERE,
        new THREE.MeshLambertMaterial({ color: 0xff00ff, emissive: 0xff00ff, emissiveIntensity: 0.5 }),
      );
      solid.scale.setScalar(2 * p);
      solid.position.set(x, y, z);
      const wire = new THREE.Mesh(
        MARKER_SPHERE,
        new THREE.MeshBasicMaterial({ color: 0xff00ff, wireframe: true, transparent: true, opacity: 0.3 }),
      );
      wire.scale.setScalar(3 * p);
      wire.position.set(x, y, z);
      this.addTreeShape(solid);
      this.addTreeShape(wire);
    }

    if (vertices.length > 0) {
      const palette = new Map<string, THREE.Color>();
      const colorOf = (hex: string): THREE.Color => {
        let c = palette.get(hex);
        if (!c) {
          c = new THREE.Color(hex);
          palette.set(hex, c);
        }
        return c;
      };
      const fill = (i: number, at: { x: number; y: number; z: number; r: number }, color: THREE.Color): void => {
        const v = vertices[i]!;
        at.x = v.x;
        at.y = v.y;
        at.z = v.z;
        at.r = p * radiusFactor(v.radius, R, scaleByRadius) * roleSizeFactor(v, s);
        color.copy(colorOf(vertexColor(v, s)));
      };
      this.addTreeShape(
        sprites
          ? sphereSprites(spriteMaterial(0xffffff, new THREE.Color(0x000000)), vertices.length, fill)
          : sphereInstances(shapes.vertex, new THREE.MeshLambertMaterial(), vertices.length, fill),
      );
    }

    if (checkbox('show-connections', true)) {
      const highlight = checkbox('highlight-intersections', false);
      const normal = makeSegments(edges.length);
      const crossing = makeSegments(highlight ? this.intersecting.size : 0);
      edges.forEach((edge, index) => {
        const ia = this.indexById.get(edge.vertex1Id);
        const ib = this.indexById.get(edge.vertex2Id);
        if (ia === undefined || ib === undefined) return;
        const a = vertices[ia]!;
        const b = vertices[ib]!;
        let e = p * s.edgeRadius;
        if (scaleByRadius) e *= Math.max(((a.radius ?? 0) + (b.radius ?? 0)) / 2 / R, 0.15);
        if (highlight && this.intersecting.has(index)) pushSegment(crossing, a, b, e * 1.5);
        else pushSegment(normal, a, b, e);
      });
      const draw = (segments: Segments, color: THREE.ColorRepresentation): THREE.Object3D =>
        sprites
          ? segmentLines(segments, color)
          : cylinderInstances(segments, new THREE.MeshLambertMaterial({ color }), shapes.cylinder);
      if (normal.count > 0) this.addTreeShape(draw(normal, s.edgeColor), true);
      if (crossing.count > 0) this.addTreeShape(draw(crossing, 0xffff00), true);
    }

    if (checkbox('show-branch-points', true)) {
      const branchPoints = vertices.filter((v) => v.isBranchPoint && !v.isRoot);
      if (branchPoints.length > 0) {
        const fill = (i: number, at: { x: number; y: number; z: number; r: number }, color: THREE.Color): void => {
          const v = branchPoints[i]!;
          at.x = v.x;
          at.y = v.y;
          at.z = v.z;
          at.r = scaleByRadius ? Math.max(v.radius ?? 0, 0.3 * p) : p * s.branchPointSize;
          color.set(0xffffff);
        };
        this.addTreeShape(
          sprites
            ? sphereSprites(
                spriteMaterial(s.branchPointColor, new THREE.Color(s.branchPointColor).multiplyScalar(0.3)),
                branchPoints.length,
                fill,
              )
            : sphereInstances(
                shapes.branch,
                new THREE.MeshLambertMaterial({ color: s.branchPointColor, emissive: s.branchPointColor, emissiveIntensity: 0.3 }),
                branchPoints.length,
                fill,
              ),
        );
      }
    }

    if (!keepCamera) this.frame();
    if (this.container) markContainer(this.container, 'drawnVertices', String(vertices.length));
    this.needsRender = true;
  }

  private frame(): void {
    const view = frameView(this.positions);
    if (!view || !this.camera || !this.controls) return;
    this.flight = null;
    this.camera.position.set(view.position.x, view.position.y, view.position.z);
    this.camera.lookAt(view.target.x, view.target.y, view.target.z);
    this.controls.target.set(view.target.x, view.target.y, view.target.z);
    this.controls.update();
    this.home = view;
  }

  /** Removes everything drawn and forgets the home view; the scene, camera and lights stay. */
  clear(): void {
    this.dropSelection();
    this.removePathOverlay();
    this.removeTreeShapes();
    this.hideTooltip();
    this.vertices = [];
    this.edges = [];
    this.positions = new Float32Array(0);
    this.indexById = new Map();
    this.intersecting = new Set();
    this.home = null;
    if (this.container) markContainer(this.container, 'drawnVertices', '0');
    this.needsRender = true;
  }

  /** Draws the traces' vertices and edges joined as one tree, or redraws the current tree. */
  drawTraces(traces: unknown, showAll: unknown): void {
    const list = asList<{ vertices?: unknown; edges?: unknown }>(traces);
    if (list.length > 0) {
      const vertices: VertexData[] = [];
      const edges: EdgeData[] = [];
      for (const trace of list) {
        vertices.push(...asList<VertexData>(trace.vertices));
        edges.push(...asList<EdgeData>(trace.edges));
      }
      this.drawTree({ vertices, edges }, true);
    } else if (showAll === true) {
      this.drawTree({ vertices: this.vertices, edges: this.edges }, true);
    }
  }

  // ---- camera ----

  private currentView(): CameraView | null {
    if (!this.camera || !this.controls) return null;
    const { position } = this.camera;
    const { target } = this.controls;
    return { position: { x: position.x, y: position.y, z: position.z }, target: { x: target.x, y: target.y, z: target.z } };
  }

  flyTo(view: CameraView): void {
    const from = this.currentView();
    if (!from) return;
    this.flight = { from, to: view, start: performance.now() };
    this.needsRender = true;
  }

  focusOnPoint(detail: unknown): void {
    const d = (detail ?? {}) as Record<string, unknown>;
    const x = Number(d.x);
    const y = Number(d.y);
    const z = Number(d.z);
    if (!Number.isFinite(x) || !Number.isFinite(y) || !Number.isFinite(z)) return;
    this.flyTo(focusView({ x, y, z }, typeof d.radius === 'number' ? d.radius : null));
  }

  resetCamera(): void {
    if (this.home) this.flyTo(this.home);
  }

  // ---- picking ----

  private pick(e: MouseEvent): number {
    if (!this.camera || !this.renderer || this.vertices.length === 0) return -1;
    const rect = this.renderer.domElement.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) return -1;
    const ndc = new THREE.Vector2(((e.clientX - rect.left) / rect.width) * 2 - 1, -((e.clientY - rect.top) / rect.height) * 2 + 1);
    const raycaster = new THREE.Raycaster();
    raycaster.setFromCamera(ndc, this.camera);
    const threshold = 3 * pointSize(0.5);
    return nearestToRay(this.positions, raycaster.ray.origin, raycaster.ray.direction, threshold);
  }

  private onHover(e: MouseEvent): void {
    const index = this.pick(e);
    if (index < 0) {
      this.hideTooltip();
      return;
    }
    this.showTooltip(this.vertices[index]!, e);
  }

  private showTooltip(v: VertexData, e: MouseEvent): void {
    const tooltip = control<HTMLElement>('vertex-tooltip');
    const content = control<HTMLElement>('tooltip-content');
    if (!tooltip || !content || !this.container) return;
    const badge = roleBadge(v, EV_COLORS.e1, CB_PALETTE);
    const badgeEl = document.createElement('div');
    badgeEl.className = 'tooltip-badge';
    badgeEl.textContent = badge.text;
    badgeEl.style.background = badge.color;
    badgeEl.style.color = '#ffffff';
    badgeEl.style.fontWeight = 'bold';
    const rows = tooltipRows(v).map(([label, value]) => {
      const row = document.createElement('div');
      row.className = 'tooltip-row';
      const l = document.createElement('span');
      l.className = 'tooltip-label';
      l.textContent = label;
      const val = document.createElement('span');
      val.className = 'tooltip-value';
      val.textContent = value;
      if (label === 'ID:') val.style.fontFamily = 'monospace';
      row.append(l, val);
      return row;
    });
    const hint = document.createElement('div');
    hint.className = 'tooltip-hint';
    hint.textContent = 'Click to select for subtree analysis';
    content.replaceChildren(badgeEl, ...rows, hint);

    const rect = this.container.getBoundingClientRect();
    const place = tooltipPlacement(e.clientX - rect.left, e.clientY - rect.top, rect.width, rect.height);
    tooltip.style.left = `${place.left}px`;
    tooltip.style.top = `${place.top}px`;
    tooltip.style.display = 'block';
  }

  private hideTooltip(): void {
    const tooltip = control<HTMLElement>('vertex-tooltip');
    if (tooltip) tooltip.style.display = 'none';
  }

  private onClick(e: MouseEvent): void {
    const down = this.pointerDown;
    this.pointerDown = null;
    // A click that ends a drag of the camera selects nothing.
    if (down && Math.hypot(e.clientX - down.x, e.clientY - down.y) > CLICK_SLOP_PX) return;
    const index = this.pick(e);
    if (index < 0) return;
    this.select(index);
  }

  /** Selects the vertex at an index of the current tree and announces it. */
  select(index: number): void {
    const v = this.vertices[index];
    if (!v || !this.scene) return;
    this.dropSelection();
    const p = pointSize(0.5);
    const sphere = new THREE.Mesh(
      new THREE.SphereGeometry(2.5 * p, 16, 16),
      new THREE.MeshBasicMaterial({ color: 0xffff00, transparent: true, opacity: 0.6 }),
    );
    sphere.position.set(v.x, v.y, v.z);
    this.scene.add(sphere);
    this.selectionSphere = sphere;
    const ring = new THREE.Mesh(
      new THREE.TorusGeometry(3 * p, 0.3 * p, 8, 32),
      new THREE.MeshBasicMaterial({ color: 0xffff00 }),
    );
    ring.position.set(v.x, v.y, v.z);
    if (this.camera) ring.lookAt(this.camera.position);
    this.scene.add(ring);
    this.subtreeShapes.push(ring);
    this.selectedId = v.id;
    this.needsRender = true;
    window.dispatchEvent(
      new CustomEvent('vertexSelected', {
        detail: {
          vertexId: v.id,
          x: v.x,
          y: v.y,
          z: v.z,
          isRoot: v.isRoot,
          isLeaf: v.isLeaf,
          isBranchPoint: v.isBranchPoint,
          pathDistance: v.pathDistance,
        },
      }),
    );
  }

  /** The position of a vertex of the current tree in window coordinates, for pointer-driven checks. */
  screenPosition(vertexId: string): { x: number; y: number } | null {
    const index = this.indexById.get(vertexId);
    if (index === undefined || !this.camera || !this.renderer) return null;
    const v = this.vertices[index]!;
    const projected = new THREE.Vector3(v.x, v.y, v.z).project(this.camera);
    const rect = this.renderer.domElement.getBoundingClientRect();
    return { x: rect.left + ((projected.x + 1) / 2) * rect.width, y: rect.top + ((1 - projected.y) / 2) * rect.height };
  }

  get selectedVertexId(): string | null {
    return this.selectedId;
  }

  dropSelection(): void {
    if (this.selectionSphere) disposeObject(this.selectionSphere);
    this.selectionSphere = null;
    this.removeSubtreeHighlight();
    this.selectedId = null;
    this.needsRender = true;
  }

  // ---- overlays ----

  private removeSubtreeHighlight(): void {
    for (const shape of this.subtreeShapes) disposeObject(shape);
    this.subtreeShapes = [];
    this.needsRender = true;
  }

  highlightSubtree(result: SubtreeAnalysisResult | null): void {
    this.removeSubtreeHighlight();
    if (!result || !this.scene) return;
    const p = pointSize(0.5);
    const vertices = asList<SubtreeAnalysisResult['vertices'][number]>(result.vertices);
    if (vertices.length > 0) {
      const mesh = sphereInstances(
        this.overlayShapes().vertex,
        new THREE.MeshBasicMaterial({ color: 0x06b6d4, transparent: true, opacity: 0.8 }),
        vertices.length,
        (i, at, color) => {
          const v = vertices[i]!;
          at.x = v.x;
          at.y = v.y;
          at.z = v.z;
          at.r = 1.2 * p;
          color.set(0xffffff);
        },
      );
      this.scene.add(mesh);
      this.subtreeShapes.push(mesh);
    }
    const byId = new Map(vertices.map((v) => [v.id, v]));
    const segments = makeSegments(asList(result.edges).length);
    for (const edge of asList<SubtreeAnalysisResult['edges'][number]>(result.edges)) {
      const a = byId.get(edge.vertex1Id);
      const b = byId.get(edge.vertex2Id);
      if (a && b) pushSegment(segments, a, b, 0.4 * p);
    }
    if (segments.count > 0) {
      const mesh = cylinderInstances(
        segments,
        new THREE.MeshBasicMaterial({ color: 0x06b6d4, transparent: true, opacity: 0.9 }),
        this.overlayShapes().cylinder,
      );
      this.scene.add(mesh);
      this.subtreeShapes.push(mesh);
    }
    this.needsRender = true;
  }

  removePathOverlay(): void {
    for (const shape of this.pathShapes) disposeObject(shape);
    this.pathShapes = [];
    this.legend?.remove();
    this.legend = null;
    for (const shape of this.edgeShapes) shape.visible = true;
    if (this.container) markContainer(this.container, 'pathSegments', '0');
    this.needsRender = true;
  }

  highlightPaths(result: PathDecompositionResult | null): void {
    this.removePathOverlay();
    if (!this.scene || !this.container) return;
    const paths = asList<OverlayPath>(result?.paths);
    for (const shape of this.edgeShapes) shape.visible = false;
    const p = pointSize(0.5);
    let drawnSegments = 0;
    paths.forEach((path, i) => {
      const ends = this.pathPositions(path);
      const radius = (path.isMaximal ? 1.0 : 0.5) * p;
      const segments = makeSegments(Math.max(ends.length - 1, 0));
      for (let k = 0; k + 1 < ends.length; k += 1) {
        const a = ends[k];
        const b = ends[k + 1];
        if (a && b) pushSegment(segments, a, b, radius);
      }
      if (segments.count === 0) return;
      drawnSegments += segments.count;
      const color = CB_PALETTE[i % 8]!;
      const mesh = cylinderInstances(
        segments,
        new THREE.MeshLambertMaterial({ color, emissive: color, emissiveIntensity: 0.3 }),
        this.overlayShapes().cylinder,
      );
      this.scene!.add(mesh);
      this.pathShapes.push(mesh);
    });
    // How many path segments are coloured: a test reads it, as it reads what the scene drew.
    markContainer(this.container, 'pathSegments', String(drawnSegments));
    this.legend = this.buildLegend(paths);
    this.container.appendChild(this.legend);
    this.needsRender = true;
  }

  /**
   * The positions along a path: those it carries (from the tree it was computed on, whatever part
   * of the neuron is drawn), else those of the drawn vertices its ids name; null where unknown.
   */
  private pathPositions(path: OverlayPath): (Vec3 | null)[] {
    if (Array.isArray(path.points)) {
      return path.points.map((q) => (Array.isArray(q) && q.length === 3 ? { x: q[0], y: q[1], z: q[2] } : null));
    }
    return asList<string>(path.vertexIds).map((id) => {
      const index = this.indexById.get(id);
      return index === undefined ? null : this.vertices[index]!;
    });
  }

  private buildLegend(paths: DecompositionPathData[]): HTMLElement {
    const legend = document.createElement('div');
    legend.className = 'path-legend';
    const header = document.createElement('div');
    header.className = 'path-legend-header';
    const title = document.createElement('span');
    title.textContent = 'Path Decomposition';
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'path-legend-close';
    close.textContent = '×';
    close.title = 'Close';
    close.addEventListener('click', () => this.removePathOverlay());
    header.append(title, close);
    legend.append(header);
    paths.forEach((path, i) => {
      const row = document.createElement('div');
      row.className = 'path-legend-row';
      const swatch = document.createElement('span');
      swatch.className = 'path-legend-swatch';
      swatch.style.background = CB_PALETTE[i % 8]!;
      swatch.style.height = path.isMaximal ? '5px' : '3px';
      const label = document.createElement('span');
      label.textContent = pathLegendLabel(i, path);
      row.append(swatch, label);
      legend.append(row);
    });
    return legend;
  }
}
