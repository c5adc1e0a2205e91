// Entry of the 3-D scene bundle: the scene library with its orbit camera control, and the scene's
// background following the page's plot-background setting. The scene itself (trees, picking,
// compartments) is added to this bundle by the 3-D viewer's own modules.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { vizSettings } from './state';

export { THREE, OrbitControls };

/** The scene background for the current plot-background setting (null means transparent). */
export function sceneBackground(): THREE.Color | null {
  return vizSettings.bgMode === 'transparent' ? null : new THREE.Color(0xffffff);
}

window.addEventListener('vizBgChanged', () => {
  try {
    vizSettings.bgMode = localStorage.getItem('vizBgMode') === 'transparent' ? 'transparent' : 'white';
  } catch {
    // Keep the current background.
  }
});
