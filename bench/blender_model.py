"""Writes the benchmark model of bench/blender_import.sh: a wavy sheet of N vertices (a square grid) as a game
model. "smooth": each normal is the sheet's own; "own": the normals lean off it at random by a few degrees, as
normals that an artist edited do."""
import sys

import numpy as np

import varn

path, count, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
side = int(round(np.sqrt(count)))
u, v = (a.ravel() for a in np.meshgrid(np.linspace(0, 1, side), np.linspace(0, 1, side)))
height = 0.3 * np.sin(u * 12) * np.cos(v * 9)
positions = np.stack([u * 10 - 5, v * 10 - 5, height], axis=1)  # records: z up
slope_u = 0.3 * 12 * np.cos(u * 12) * np.cos(v * 9) / 10
slope_v = -0.3 * 9 * np.sin(u * 12) * np.sin(v * 9) / 10
normals = np.stack([-slope_u, -slope_v, np.ones_like(u)], axis=1)
if kind == "own":
    normals += np.random.default_rng(1).normal(0, 0.05, normals.shape)
normals /= np.linalg.norm(normals, axis=1, keepdims=True)
quad = np.arange(side * side).reshape(side, side)[:-1, :-1].ravel()
indices = np.stack([quad, quad + 1, quad + side, quad + 1, quad + side + 1, quad + side], axis=1).ravel()
group = varn.Group(material=varn.Material(identifier="ground", fx="shaders/std_effects/lightonly.fx"), origin=None,
                   positions=positions, normals=normals, uvs=np.stack([u, v], axis=1), indices=indices.astype(np.int32))
model = varn.Model(render_sets=[varn.RenderSet(nodes=["Scene Root"], groups=[group])], nodes={},
                   bounding_box=([-5.0, -1.0, -5.0], [5.0, 1.0, 5.0]))
varn.write_game_model(model, path)
